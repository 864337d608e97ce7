// The direct XIO plug-in: the job's bytes go to standard output, the CUPS filter convention.
// Built twice: as "DirectXIO", and as "TestXIO" (KV_XIO_TEST_VARIANT), which follows the
// script in KOLVA_XIO_SCRIPT ("cancel-after=N,fail-after=M", byte counts) so that tests can
// make the printer cancel the job or a write fail, and which appends every call it receives to
// the file named by KOLVA_XIO_LOG.
#include "XIOInterface.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t kNoErr = 0;
constexpr int32_t kParamErr = -50;
constexpr int32_t kIOErr = -36;
constexpr int32_t kUserCanceledErr = -128;

struct Plugin {
    _QIOHandlerInstance instance;  // first: the instance pointer is the plug-in
    XIOInterfaceRecord interface;  // the one interface, handed out by address
    XIOPrinterCallback printerCallback = nullptr;
    void* printerContext = nullptr;
    bool setUp = false;
    bool opened = false;
    std::atomic<bool> cancelled{false};   // raised from the filter's SIGTERM handler too
    std::atomic<bool> cancelNoted{false};
    long written = 0;
    long cancelAfter = -1;
    long failAfter = -1;
    bool cancelReported = false;
};

void note(const char* format, long value)
{
#ifdef KV_XIO_TEST_VARIANT
    if (const char* path = std::getenv("KOLVA_XIO_LOG")) {
        if (FILE* log = std::fopen(path, "a")) {
            std::fprintf(log, format, value);
            std::fputc('\n', log);
            std::fclose(log);
        }
    }
#else
    (void)format;
    (void)value;
#endif
}

Plugin* from_interface(XIOInterfaceRef self)
{
    return reinterpret_cast<Plugin*>(reinterpret_cast<char*>(self) - offsetof(Plugin, interface));
}

void note_cancel(Plugin* plugin)
{
    if (plugin->cancelled.load() && !plugin->cancelNoted.exchange(true)) {
        note("cancel", 0);
    }
}

int32_t plugin_release(XIOInterfaceRef) { return kNoErr; }

int32_t plugin_setup(XIOInterfaceRef self, int32_t mode, void* record)
{
    Plugin* plugin = from_interface(self);
    if (mode != 500 || record == nullptr) {
        return kParamErr;
    }
    note("setup %ld", mode);
    auto* setup = static_cast<XIODirectSetup*>(record);
    plugin->printerCallback = setup->printerCallback;
    plugin->printerContext = setup->printerContext;
    plugin->setUp = true;
    return kNoErr;
}

int32_t plugin_terminate(XIOInterfaceRef self)
{
    note("terminate", 0);
    from_interface(self)->setUp = false;
    return kNoErr;
}

int32_t plugin_open(XIOInterfaceRef self)
{
    Plugin* plugin = from_interface(self);
    if (!plugin->setUp) {
        return kParamErr;
    }
    note("open", 0);
    plugin->opened = true;
    return kNoErr;
}

int32_t plugin_close(XIOInterfaceRef self)
{
    note_cancel(from_interface(self));
    note("close", 0);
    from_interface(self)->opened = false;
    return kNoErr;
}

int32_t plugin_ioctl(XIOInterfaceRef, long code, void* argument)
{
#ifdef KV_XIO_TEST_VARIANT
    // The job-cancel command arrives as a C string.
    if (code == 5 && argument != nullptr) {
        if (const char* path = std::getenv("KOLVA_XIO_LOG")) {
            if (FILE* log = std::fopen(path, "a")) {
                std::fprintf(log, "ioctl 5 %s\n", static_cast<const char*>(argument));
                std::fclose(log);
            }
        }
        return kNoErr;
    }
#else
    (void)argument;
#endif
    note("ioctl %ld", code);
    return kNoErr;
}

// The cancel may come from a signal handler while a write is blocked: it only raises the flag.
// The test variant's log line for it is written by the next call on the main flow.
int32_t plugin_cancel(XIOInterfaceRef self)
{
    from_interface(self)->cancelled.store(true);
    return kNoErr;
}

// A pipe or socket can stall; a file or device takes whole writes.
bool stream_output()
{
    static const bool stream = [] {
        struct stat info;
        return ::fstat(STDOUT_FILENO, &info) == 0 &&
               (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    }();
    return stream;
}

// Every byte, an error, or the cancel. The wait for a stalled reader goes in tenths of a
// second, and each write after it is at most PIPE_BUF bytes, which a pipe that polls writable
// takes without blocking: a cancel ends the wait within a tenth of a second.
int32_t write_fully(Plugin* plugin, const uint8_t* bytes, long length)
{
    while (length > 0) {
        if (plugin->cancelled.load()) {
            return kUserCanceledErr;
        }
        pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
        const int answer = ::poll(&ready, 1, 100);
        if (answer == 0 || (answer < 0 && errno == EINTR)) {
            continue;
        }
        const size_t step = stream_output() && size_t(length) > size_t(PIPE_BUF)
                                ? size_t(PIPE_BUF)
                                : size_t(length);
        ssize_t done = ::write(STDOUT_FILENO, bytes, step);
        if (done < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return kIOErr;   // EPIPE among them: the reader has gone
        }
        bytes += done;
        length -= long(done);
    }
    return kNoErr;
}

int32_t plugin_write(XIOInterfaceRef self, const uint8_t* bytes, long* length)
{
    Plugin* plugin = from_interface(self);
    if (length == nullptr || *length < 0 || (bytes == nullptr && *length > 0)) {
        return kParamErr;
    }
    if (!plugin->opened) {
        return kParamErr;
    }
    note_cancel(plugin);
    if (plugin->cancelled.load()) {
        *length = 0;
        return kUserCanceledErr;
    }
    long count = *length;
    if (plugin->failAfter >= 0 && plugin->written + count > plugin->failAfter) {
        *length = 0;
        return kIOErr;
    }
    int32_t status = write_fully(plugin, bytes, count);
    if (status != kNoErr) {
        note_cancel(plugin);
        *length = 0;
        return status;
    }
    plugin->written += count;
    if (plugin->cancelAfter >= 0 && plugin->written >= plugin->cancelAfter &&
        !plugin->cancelReported && plugin->printerCallback != nullptr) {
        plugin->cancelReported = true;
        plugin->printerCallback(1, plugin->printerContext);  // event 1: the printer cancelled
    }
    return kNoErr;
}

int32_t plugin_flush(XIOInterfaceRef, uint8_t) { return kNoErr; }
int32_t plugin_tab(XIOInterfaceRef) { return kNoErr; }

int32_t plugin_status(XIOInterfaceRef, uint8_t* buffer)
{
    if (buffer != nullptr) {
        buffer[0] = 0;  // a one-way link knows nothing of the printer
    }
    return kNoErr;
}

int32_t plugin_control(XIOInterfaceRef, void*) { return kNoErr; }
int32_t plugin_get_info(XIOInterfaceRef, void*) { return kNoErr; }
int32_t plugin_printer_control(XIOInterfaceRef, uint32_t, void*) { return kParamErr; }

const XIOFunctionTable kTable = {
    nullptr,         plugin_release, plugin_setup,  plugin_terminate, plugin_open,
    plugin_close,    plugin_ioctl,   plugin_cancel, plugin_write,     plugin_flush,
    plugin_tab,      plugin_status,  nullptr,       plugin_control,   plugin_get_info,
    nullptr,         plugin_printer_control,
};

XIOInterfaceRef plugin_get_interface(_QIOHandlerInstance* self, const char* uuid)
{
    if (uuid == nullptr || std::strcmp(uuid, kXIODirectInterface) != 0) {
        return nullptr;
    }
    return &reinterpret_cast<Plugin*>(self)->interface;
}

#ifdef KV_XIO_TEST_VARIANT
long script_value(const char* script, const char* key)
{
    const char* at = std::strstr(script, key);
    if (at == nullptr) {
        return -1;
    }
    return std::strtol(at + std::strlen(key), nullptr, 10);
}
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) _QIOHandlerInstance* KVXIOPluginCreate(
    const char* /*queueName*/) noexcept
{
    auto* plugin = new (std::nothrow) Plugin;
    if (plugin == nullptr) {
        return nullptr;
    }
    plugin->instance.GetInterface = plugin_get_interface;
    plugin->interface.table = &kTable;
#ifdef KV_XIO_TEST_VARIANT
    if (const char* script = std::getenv("KOLVA_XIO_SCRIPT")) {
        plugin->cancelAfter = script_value(script, "cancel-after=");
        plugin->failAfter = script_value(script, "fail-after=");
    }
#endif
    return &plugin->instance;
}

extern "C" __attribute__((visibility("default"))) void KVXIOPluginRelease(
    _QIOHandlerInstance* instance) noexcept
{
    delete reinterpret_cast<Plugin*>(instance);
}
