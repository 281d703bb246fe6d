/*
 * Drives the address chooser through three scripted runs. Each run queues a recorder step that
 * checks the caption, prompt and list, then picks a row or none and presses a button.
 * ChooseAddress must return the chosen index, or -1 when nothing is selected or Cancel is pressed.
 */
#include "ui/TfIPConnect.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QListWidget>

#include "ui/BoxRecorder.h"

namespace {

TEST(TfIPConnect, ReturnsTheSelectedIndexOrMinusOne) {
    kvtest::BoxRecorder boxes;
    kvui::TfIPConnect chooser(boxes);
    const std::vector<std::string> candidates{"10.0.0.7", "192.168.1.5", "172.16.0.2"};
    struct Case {
        int select;  // -1: none
        const char* button;
        int want;
    };
    // The step captures c by reference, which holds because ChooseAddress runs the queued step
    // before the iteration ends.
    for (const Case c : {Case{1, "btnOk", 1}, Case{-1, "btnOk", -1}, Case{2, "btnCancel", -1}}) {
        boxes.steps.push_back([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "You have 3 IP addresses");
            EXPECT_EQ(kvtest::Child<QLabel>(d, "lbChoose").text(), "Choose an IP address to use:");
            auto& list = kvtest::Child<QListWidget>(d, "lbAddresses");
            ASSERT_EQ(list.count(), 3);
            EXPECT_EQ(list.item(2)->text(), "172.16.0.2");
            EXPECT_TRUE(list.selectedItems().isEmpty());
            if (c.select >= 0) list.setCurrentRow(c.select);
            kvtest::Click(d, c.button);
        });
        EXPECT_EQ(chooser.ChooseAddress(candidates), c.want) << c.select << c.button;
    }
    EXPECT_TRUE(boxes.faults.empty());
}

}  // namespace
