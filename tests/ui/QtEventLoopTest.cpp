// The Qt event loop passes the same contract as the epoll loop, inside the test QApplication.
#include <gtest/gtest.h>

#include "../support/EventLoopContract.h"
#include "ui/QtEventLoop.h"

namespace {

struct QtFactory {
    static std::unique_ptr<kv::EventLoop> Make() { return std::make_unique<kvui::QtEventLoop>(); }
};

}  // namespace

namespace kvtest {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, EventLoopContract, QtFactory);
}  // namespace kvtest
