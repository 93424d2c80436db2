// tests/support/decoder_test.h: the GoogleTest base of the image decoder tests: the
// memory driver with rounding in every test, and the fixtures that a suite makes once
// with netpbm in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "graphics/dither.h"
#include "tests/support/image_decoding.h"
#include "tests/support/memory_driver.h"

// Fixture is a record with a name; the suite's SetUpTestSuite makes dir and fixtures.
template <class Fixture> class decoder_test : public ::testing::Test {
protected:
    static inline scratch_directory *dir;
    static inline std::vector<Fixture> fixtures;

    static void TearDownTestSuite()
    {
        fixtures.clear();
        delete dir;
        dir = nullptr;
    }

    void SetUp() override
    {
        start_memory_driver();
        init_dither(196);
        dither_images = 0;
    }
    void TearDown() override { stop_memory_driver(); }

    // The fixture of that name, or an empty one.
    static const Fixture &fixture(const std::string &name)
    {
        for (const Fixture &f : fixtures)
            if (f.name == name) return f;
        static Fixture none;
        return none;
    }
};
