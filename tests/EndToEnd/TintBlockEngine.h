// The staged tiling-mark library's tint-block engine called straight through its exported
// names, with the staged ticket and first camouflage picture: the reference the printed tint
// blocks are held to.
#pragma once

#include "FilterRun.h"

#include "KVTilingMark/KVTilingMark.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tint_block_engine {

inline std::string DriverFolder()
{
    return filter_run::RootFolder() + "/Library/Printers/KOLVA/InkjetPrinter2";
}

// The staged library (the same handle at every call); null, and a failure, where it does not
// load.
inline void* Library()
{
    void* library = dlopen((DriverFolder() + "/Libraries/KVTilingMark.framework/KVTilingMark")
                               .c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << dlerror();
    }
    return library;
}

struct Output {
    int32_t status = -1;
    _t_TBinfo info{};
    std::vector<uint8_t> rows;   // as the engine wrote them, info.rowBytes a row
};

// The engine over a mask of side x side bytes (255 clear, 0 marked) in the ink given.
inline Output Run(void* library, std::vector<uint8_t> mask, uint32_t side, uint8_t ink)
{
    Output out;
    auto fn = [&](const char* name) { return dlsym(library, name); };
    auto alloc = reinterpret_cast<decltype(&alloc_TintBlock)>(fn("alloc_TintBlock"));
    auto init = reinterpret_cast<decltype(&init_TintBlock)>(fn("init_TintBlock"));
    auto info = reinterpret_cast<decltype(&getImageInfo_TintBlock)>(fn("getImageInfo_TintBlock"));
    auto start = reinterpret_cast<decltype(&start_TintBlock)>(fn("start_TintBlock"));
    auto done = reinterpret_cast<decltype(&free_TintBlock)>(fn("free_TintBlock"));
    auto release = reinterpret_cast<decltype(&release_TintBlock)>(fn("release_TintBlock"));
    if (!alloc || !init || !info || !start || !done || !release) {
        ADD_FAILURE() << "entry points missing";
        return out;
    }
    struct Input {
        std::vector<uint8_t> mask, camouflage;
        uint32_t side = 0;
        Output* out = nullptr;
    } input;
    input.mask = std::move(mask);
    input.side = side;
    input.out = &out;
    input.camouflage.resize(256 * 256);
    if (FILE* f = std::fopen((DriverFolder() + "/Libraries/KVTilingMark.framework/Resources/"
                                               "Camouflage1.raw").c_str(), "rb")) {
        EXPECT_EQ(std::fread(input.camouflage.data(), 1, input.camouflage.size(), f),
                  input.camouflage.size());
        std::fclose(f);
    }
    _t_TBConfig config{};
    config.maskWidth = config.maskHeight = side;
    config.camouflageWidth = config.camouflageHeight = 256;
    config.inkIndex = ink;
    config.dataLevel = 100;
    const _t_TBcallbackFunctions callbacks{
        [](uint32_t row, void* user) -> const uint8_t* {
            auto* in = static_cast<Input*>(user);
            return in->mask.data() + size_t(row) * in->side;
        },
        [](uint32_t row, void* user) -> const uint8_t* {
            return static_cast<Input*>(user)->camouflage.data() + size_t(row) * 256;
        },
        [](uint32_t, uint32_t, void*, void*) { return 0; },
        [](const uint8_t* data, uint32_t bytes, uint32_t, uint32_t, void* user) {
            auto* in = static_cast<Input*>(user);
            in->out->rows.insert(in->out->rows.end(), data, data + bytes);
            return 0;
        },
        [](void*) { return 0; },
        &input};
    const std::string ticket = DriverFolder() + "/TMRes/KVTilingMarkResource.bundle/Contents/"
                                                "Resources/Ticket.plist";
    out.status = alloc(ticket.c_str());
    if (out.status == 0) {
        out.status = init(&config, &callbacks);
    }
    if (out.status == 0) {
        (void)info(&out.info);
        out.status = start();
    }
    (void)done();
    release();
    return out;
}

}  // namespace tint_block_engine
