// The communication stand-ins: the support framework hands out plug-in instances, the direct
// plug-in writes the job to standard output, the test plug-in cancels and fails on demand, and
// the status monitor passes writes through and delivers scripted printer messages.
#include "XIOInterface.h"

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A failed load is recorded without ending the test, and null comes back. The handle is never
// closed here, so pointers looked up through it stay usable.
void* OpenBundle(const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    return library;
}

// The cast is unchecked, so T must repeat the exported function's exact signature. A missing name
// gives a null pointer and records no failure here.
template <class T>
T Symbol(void* library, const char* name)
{
    return reinterpret_cast<T>(dlsym(library, name));
}

// Members are initialised in the order they are declared, so the library has to stay first: each
// lookup below it needs the handle.
struct Support {
    void* library = OpenBundle("/Library/Printers/KOLVA/QIOSupport/QIOSupport.framework/QIOSupport");
    CFDataRef (*address)(CFStringRef) =
        Symbol<CFDataRef (*)(CFStringRef)>(library, "QIOSupportCreateQIOAddressFromQNameV2");
    int32_t (*setup)(CFStringRef, void*, void*, _QIOHandlerInstance**) =
        Symbol<int32_t (*)(CFStringRef, void*, void*, _QIOHandlerInstance**)>(
            library, "QIOSupportXIOPluginInstanceSetup");
    int32_t (*release)(_QIOHandlerInstance*) =
        Symbol<int32_t (*)(_QIOHandlerInstance*)>(library, "QIOSupportXIOPluginInstanceRelease");
    int32_t (*extension)(int32_t, void*) =
        Symbol<int32_t (*)(int32_t, void*)>(library, "QIOSupportExtension");
};

// Standard output redirected into a file while the object lives.
class CapturedStdout {
public:
    CapturedStdout()
    {
        // Text still buffered from before the capture goes to the real output first; otherwise a
        // later flush would put it in the file.
        fflush(stdout);
        mFile = tmpfile();
        mSaved = dup(STDOUT_FILENO);
        dup2(fileno(mFile), STDOUT_FILENO);
    }
    ~CapturedStdout()
    {
        // This also runs when a failed ASSERT leaves the test early, so the test report gets its
        // output back.
        Restore();
        fclose(mFile);
    }
    // Ends the capture and returns what was written. A second call returns the same text, since
    // the file stays open until the destructor.
    std::string Text()
    {
        Restore();
        std::string text;
        // The redirected descriptor shares its offset with the file, so the offset stands after
        // the last captured byte until it is rewound.
        rewind(mFile);
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, mFile)) > 0) {
            text.append(buffer, got);
        }
        return text;
    }

private:
    void Restore()
    {
        // A saved descriptor of -1 means the output is already back, so the destructor after
        // Text() neither restores nor closes it twice.
        if (mSaved >= 0) {
            dup2(mSaved, STDOUT_FILENO);
            close(mSaved);
            mSaved = -1;
        }
    }
    FILE* mFile = nullptr;
    int mSaved = -1;
};

// A global because the callback ignores its context argument; the test zeroes it before its first
// write.
int gCancelEvents = 0;
int32_t CountCancel(int32_t event, void*)
{
    gCancelEvents += event == 1;
    return 0;
}

// The instance goes to the caller, who hands it to support.release. It must start out null,
// because it is read even when the setup fails.
XIOInterfaceRef DirectInterface(Support& support, _QIOHandlerInstance** instance)
{
    CFStringRef queue = CFSTR("KOLVA_LP");
    EXPECT_EQ(support.setup(queue, nullptr, nullptr, instance), 0);
    return *instance ? (*instance)->GetInterface(*instance, kXIODirectInterface) : nullptr;
}

TEST(XIO, AddressAndAddressType)
{
    Support support;
    ASSERT_NE(support.address, nullptr);
    CFDataRef address = support.address(CFSTR("KOLVA_LP"));
    ASSERT_NE(address, nullptr);
    EXPECT_GT(CFDataGetLength(address), 0);

    // Passed as a plain void pointer, so the compiler cannot check the layout: field order and
    // types must stay as the library reads them.
    struct Request {
        CFDataRef address;
        CFStringRef attribute;
        int32_t type;
        int32_t (*progress)(void*);
        void* context;
        int32_t zero;
    } request{address, CFSTR("11"), 0, nullptr, nullptr, 0};
    // The type starts at 0, so the 12 expected below has to be written by this call.
    EXPECT_EQ(support.extension(10, &request), 0);
    EXPECT_EQ(request.type, 12) << "a one-way link by default";

    // The request is otherwise the one that has just succeeded, so the callback's -1 is what makes
    // it fail.
    request.progress = [](void*) -> int32_t { return -1; };
    EXPECT_NE(support.extension(10, &request), 0) << "the progress callback stops the request";
    EXPECT_NE(support.extension(11, &request), 0);
    CFRelease(address);
}

TEST(XIO, DirectPluginWritesEveryByteToStandardOutput)
{
    // Cleared before the instance is set up, so that a value inherited from the environment cannot
    // select another plug-in.
    unsetenv("KOLVA_XIO_PLUGIN");
    Support support;
    _QIOHandlerInstance* instance = nullptr;
    XIOInterfaceRef io = DirectInterface(support, &instance);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(instance->GetInterface(instance, kXIOMonitoredInterface), nullptr);

    const std::string job(100000, 'J');
    // The length goes in as the bytes offered and comes back as the bytes written, so it is set
    // again before the next write.
    long length = 4;
    EXPECT_EQ(io->table->Write(io, reinterpret_cast<const uint8_t*>("xxxx"), &length), -50)
        << "write before open";
    XIODirectSetup setup{};
    setup.allBits = -1;
    EXPECT_EQ(io->table->Setup(io, 500, &setup), 0);
    EXPECT_EQ(io->table->Open(io), 0);
    CapturedStdout captured;
    length = long(job.size());
    EXPECT_EQ(io->table->Write(io, reinterpret_cast<const uint8_t*>(job.data()), &length), 0);
    EXPECT_EQ(length, long(job.size()));
    // Text() puts the real output back here, ahead of the checks that follow.
    EXPECT_EQ(captured.Text(), job);
    EXPECT_EQ(io->table->Cancel(io), 0);
    length = 1;
    EXPECT_NE(io->table->Write(io, reinterpret_cast<const uint8_t*>("x"), &length), 0)
        << "nothing is written after a cancel";
    EXPECT_EQ(support.release(instance), 0);
}

TEST(XIO, TestPluginCancelsAndFailsOnDemand)
{
    setenv("KOLVA_XIO_PLUGIN", "TestXIO", 1);
    setenv("KOLVA_XIO_SCRIPT", "cancel-after=10,fail-after=25", 1);
    Support support;
    _QIOHandlerInstance* instance = nullptr;
    XIOInterfaceRef io = DirectInterface(support, &instance);
    // Cleared as soon as the instance exists, so later tests do not inherit the script.
    unsetenv("KOLVA_XIO_PLUGIN");
    unsetenv("KOLVA_XIO_SCRIPT");
    ASSERT_NE(io, nullptr);
    XIODirectSetup setup{};
    setup.printerCallback = CountCancel;
    ASSERT_EQ(io->table->Setup(io, 500, &setup), 0);
    ASSERT_EQ(io->table->Open(io), 0);
    gCancelEvents = 0;
    CapturedStdout captured;
    const uint8_t bytes[8] = {};
    // Four writes of 8 bytes bring the total to 8, 16, 24 and 32: the second passes 10 and raises
    // the cancel event, the fourth would pass 25 and fails.
    long length = 8;
    EXPECT_EQ(io->table->Write(io, bytes, &length), 0);
    EXPECT_EQ(gCancelEvents, 0);
    EXPECT_EQ(io->table->Write(io, bytes, &length), 0);
    EXPECT_EQ(gCancelEvents, 1) << "cancel event once 10 bytes are through";
    EXPECT_EQ(io->table->Write(io, bytes, &length), 0);
    EXPECT_EQ(gCancelEvents, 1);
    length = 8;
    EXPECT_EQ(io->table->Write(io, bytes, &length), -36) << "the write passing 25 bytes fails";
    // Three whole writes make 24 bytes; the failing one leaves nothing behind, not even the one
    // byte that would still fit under 25.
    EXPECT_EQ(captured.Text().size(), 24u);
    support.release(instance);
}

int gMessages = 0;
int32_t CountMessage(void*, const void* message, uint64_t* out)
{
    // The null test comes first because CFGetTypeID must not be given null. Messages that are not
    // dictionaries are not counted.
    gMessages += message != nullptr && CFGetTypeID(message) == CFDictionaryGetTypeID();
    *out = 0;
    return 0;
}

TEST(XIO, StatusMonitorPassesWritesAndDeliversScriptedMessages)
{
    void* warden = OpenBundle(
        "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVWarden2.framework/KVWarden2");
    for (const char* name : {"KVWardenInitialize", "KVWardenTerminal", "KVWardenIOSetup",
                             "KVWardenIORelease", "KVWardenGetICInfo", "KVWardenLaunchKVW",
                             "KVWardenQuitKVW", "KVWardenLaunchTESMAR"}) {
        EXPECT_NE(dlsym(warden, name), nullptr) << name;
    }
    auto init = Symbol<int32_t (*)(const void*, void**)>(warden, "KVWardenInitialize");
    auto ioSetup = Symbol<int32_t (*)(void*, const void*, _QIOHandlerInstance*,
                                      _QIOHandlerInstance**)>(warden, "KVWardenIOSetup");
    auto ioRelease = Symbol<int32_t (*)(void*, _QIOHandlerInstance*)>(warden, "KVWardenIORelease");

    // The array holds two dictionaries, hence the two messages expected once the interface is
    // open.
    const std::string events = std::string(KV_BINARY_DIR) + "/warden-events.plist";
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is published.
    std::ofstream(events) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>ErrorStringKind</key><integer>0</integer>
<key>com.apple.printing.EventCode</key><integer>4004</integer>
<key>com.apple.printing.ErrorText</key><string>ready</string></dict>
<dict><key>ErrorStringKind</key><integer>2</integer></dict>
</array></plist>)";
    setenv("KOLVA_WARDEN_EVENTS", events.c_str(), 1);

    uint8_t record[144] = {};
    void* monitor = nullptr;
    ASSERT_EQ(init(record, &monitor), 0);
    Support support;
    _QIOHandlerInstance* plugin = nullptr;
    ASSERT_EQ(support.setup(CFSTR("KOLVA_LP"), nullptr, nullptr, &plugin), 0);
    uint8_t zero[128] = {};
    _QIOHandlerInstance* handler = nullptr;
    // The monitor is given the plug-in and returns a handler of its own; the test writes through
    // that handler and the bytes still reach standard output.
    ASSERT_EQ(ioSetup(monitor, zero, plugin, &handler), 0);
    EXPECT_EQ(handler->GetInterface(handler, kXIODirectInterface), nullptr);
    XIOInterfaceRef io = handler->GetInterface(handler, kXIOMonitoredInterface);
    ASSERT_NE(io, nullptr);
    EXPECT_NE(handler->GetInterface(handler, kXIOMonitoredInterface2), nullptr);

    XIOMonitoredSetup setup{};
    setup.notificationCallback = CountMessage;
    ASSERT_EQ(io->table->Setup(io, 1, &setup), 0);
    gMessages = 0;
    // The count is checked straight after this call, so both messages must have been delivered by
    // the time it returns.
    ASSERT_EQ(io->table->Open(io), 0);
    EXPECT_EQ(gMessages, 2);
    unsetenv("KOLVA_WARDEN_EVENTS");

    CapturedStdout captured;
    long length = 5;
    EXPECT_EQ(io->table->Write(io, reinterpret_cast<const uint8_t*>("bytes"), &length), 0);
    EXPECT_EQ(captured.Text(), "bytes");
    // The first byte starts as 0xFF, so reading 0 shows that the call filled it in.
    uint8_t status[264] = {0xFF};
    EXPECT_EQ(io->table->Status(io, status), 0);
    EXPECT_EQ(status[0], 0) << "a ready printer";
    // The handler was set up over the plug-in, so it is released first.
    EXPECT_EQ(ioRelease(monitor, handler), 0);
    support.release(plugin);
}

}  // namespace
