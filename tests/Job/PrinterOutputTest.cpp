// The filter's side of the printer output path, below a whole run: binding the encoder library,
// the I/O manager's state rules and the callbacks it hands out.
#include "CCFData.h"
#include "CPTKPDataManager.h"
#include "CPTKPIOManager.h"
#include "CPTKPKQPPLibManager.h"
#include "JobTestSupport.h"
#include "KVRootMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Exercises the encoder library binding and the I/O manager without a real job or an open link.
// The library manager is initialised from a data manager made from a plain setting, once where the
// library can be found and once in a separate process with an empty root folder. The I/O manager
// is used directly and through the procedures and static callbacks it hands out, which get their
// object back through a context pointer. The expected codes depend on that state: the same object
// accepts some calls and refuses others until it is set up and opened.
TEST(KQPPLibManager, BindsByIdentifierWithoutThePPDAttribute)
{
    job_test::Held setting(job_test::MakeSetting({}));
    CPTKPDataManager data;  // a test hub: no PPD, so no "KVIJDriverBasePath"
    ASSERT_EQ(data.InitializeForTesting(setting.dict(), 1), 0);
    CPTKPKQPPLibManager library;
    ASSERT_EQ(library.OnInitialize(&data, nullptr, nullptr), 0);
    EXPECT_NE(library.GetHandle(), 0u);
    EXPECT_EQ(library.InitializeJob(), -108) << "no I/O manager, no procedures";
    EXPECT_EQ(library.GetPrintArea(nullptr), -108);
    EXPECT_EQ(library.CancelJob(), 0) << "cancel is safe at any time after message 1";
    EXPECT_EQ(library.WriteRasterData(nullptr, 3, 2, 48, 16, 16, 0), 0)
        << "an empty plane: null data, count 0";
}

// Bundles once created stay registered for the process, so this runs in a fresh one.
int bind_without_library()
{
    char pattern[] = "/tmp/kvkqpp-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 2;
    }
    fs::create_directories(std::string(pattern) + "/Library/Printers");
    // The variable has to be set before the map is reloaded, and both before the data manager
    // exists, so that later lookups use the empty folder tree.
    setenv("KOLVA_ROOT", pattern, 1);
    KVRootMapReload();
    job_test::Held setting(job_test::MakeSetting({}));
    CPTKPDataManager data;
    if (data.InitializeForTesting(setting.dict(), 1) != 0) {
        return 3;
    }
    int result = 0;
    {
        // The inner scope destroys the library manager before the folder is removed. Exit code 1
        // means a wrong result, while 2 and 3 mean that the preparation failed.
        CPTKPKQPPLibManager library;
        result = library.OnInitialize(&data, nullptr, nullptr) == -50 && library.GetHandle() == 0
                     ? 0
                     : 1;
    }
    fs::remove_all(pattern);
    return result;
}

TEST(KQPPLibManagerDeathTest, NoLibraryAndNoAttributeFails)
{
    // In this style the child runs the test program anew instead of continuing from a fork, so it
    // does not inherit bundles registered by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(bind_without_library()), testing::ExitedWithCode(0), "");
}

TEST(IOManager, OperationsFollowTheLinkState)
{
    CPTKPIOManager io;
    EXPECT_EQ(io.GetIOProcs(nullptr), -108);
    SIOProcs procs{};
    ASSERT_EQ(io.GetIOProcs(&procs), 0);
    // The callbacks are plain functions, so the context must be the manager itself for them to
    // find their object.
    EXPECT_EQ(procs.context, &io);
    long length = 4;
    EXPECT_EQ(procs.write(procs.context, reinterpret_cast<const uint8_t*>("data"), &length), -50)
        << "write before open";
    EXPECT_EQ(io.Open(), -50) << "open before set-up";
    EXPECT_EQ(io.IOCTL(2, nullptr), -50);
    EXPECT_EQ(procs.flush(procs.context, 0), 0) << "nothing to flush on a closed link";
    EXPECT_EQ(io.Cancel(), 0);
    EXPECT_EQ(CPTKPIOManager::FGetAddressTypeCallBackProc(&io), -1) << "a cancel stops the wait";
    uint8_t status[CPTKPIOManager::kStatusBytes] = {};
    EXPECT_EQ(io.Status(status), 0);
    EXPECT_EQ(io.PrinterControl(1, nullptr), -50);
}

TEST(IOManager, CallbacksRefuseWhatTheyCannotServe)
{
    // The address 1 is not a usable object, so this call can only succeed if the context is left
    // untouched for events other than 1.
    EXPECT_EQ(CPTKPIOManager::FPDFToKQPPage2CallBackProc(2, reinterpret_cast<void*>(1)), 0)
        << "only event 1 cancels";
    EXPECT_EQ(CPTKPIOManager::FPDFToKQPPage2CallBackProc(1, nullptr), 0);
    CFDictionaryRef message = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                 &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    EXPECT_EQ(CPTKPIOManager::FPDFToKQPPage2NotificationCallbackProc(nullptr, message, nullptr),
              -108);
    CFRelease(message);

    CPTKPIOManager io;
    EXPECT_EQ(io.GetJobCancelCommandForIO(nullptr), -108);
    CCFData command;
    ASSERT_EQ(io.GetJobCancelCommandForIO(&command), 0);
    // Built from the explicit length, because the bytes have no terminating zero to stop at.
    std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(command)),
                     size_t(CFDataGetLength(command)));
    EXPECT_EQ(text, "JH=\"\"") << "no terminating zero in the data";
}

}  // namespace
