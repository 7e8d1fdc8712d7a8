// The fixture of the retain tests on the simulated platform: a fresh temporary directory as the
// current directory, the test application's cells at their initial values with nothing retained,
// and no identity; everything that the retain store allocated or opened is released afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/sim.h"
#include "runtime/internal/retain.h"
#include "runtime/plc_main.h"
#include "tests/retain/files.h"
#include "tests/retain/retain_app.h"
#include "variables/shared_memory.h"

namespace retain_test {

using retain_files::Bytes;

class RetainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset();
        scratch_ = std::make_unique<retain_files::ScratchDirectory>();
        set_identity(nullptr);
        plc::shared_store(PLC_shutdown, int32_t{0});
        retain_app::retain_only({});
        retain_app::program_runs = false;
        retain_app::init_py_ext_result = 0;
        config_init__();
    }
    void TearDown() override {
        CleanupRetain();
        set_identity(nullptr);
        plc::shared_store(PLC_shutdown, int32_t{0});
        plc::retain_identity_allocate = std::malloc;
        scratch_.reset();
        sim::reset();
    }

    // PLC_ID as the host sets it; nullptr for none.
    void set_identity(const char* text) {
        identity_text_ = text == nullptr ? "" : text;
        PLC_ID = text == nullptr ? nullptr : identity_text_.data();
    }

    // A save whatever the time since the last one, as in the final scan.
    static void forced_save() {
        plc::shared_store(PLC_shutdown, int32_t{1});
        retain_app::save_scan();
        plc::shared_store(PLC_shutdown, int32_t{0});
    }

    // Makes the wall-clock time given the time of the last save decision that answered yes.
    static void anchor_last_save(int32_t seconds, int32_t milliseconds) {
        uint32_t data_size = retain_info.data_size;
        retain_info.data_size = 1;
        sim::set_wall_clock(seconds, milliseconds);
        plc::shared_store(PLC_shutdown, int32_t{1});
        EXPECT_EQ(RetainSaveNeeded(), 1);
        plc::shared_store(PLC_shutdown, int32_t{0});
        retain_info.data_size = data_size;
    }

  private:
    std::unique_ptr<retain_files::ScratchDirectory> scratch_;
    std::string identity_text_;
};

}  // namespace retain_test
