/*
 * Checks the sign-out window. Its label moves on a timer only while the window is shown. A skip
 * flag is set by the Skip button or by closing, and is cleared each time the window is shown
 * again.
 */
#include "ui/TfSignOut.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QTest>

#include "ui/BoxRecorder.h"

namespace {

TEST(TfSignOut, LabelMovesOnlyWhileShownAndSkipIsClearedByShowing) {
    kvui::TfSignOut w;
    EXPECT_EQ(w.windowTitle(), "Just a second...");
    auto& label = kvtest::Child<QLabel>(w, "lbSignOut");
    EXPECT_EQ(label.text(), "Signing out... Please wait!");
    EXPECT_FALSE(w.Moving());  // created hidden: no timer

    w.ShowSignOut(true);
    EXPECT_TRUE(w.SignOutVisible());
    EXPECT_TRUE(w.Moving());
    EXPECT_FALSE(w.SignOutSkipped());
    const int x = label.x();
    // Waits up to two seconds for the timer to move the label, which must stay inside the window
    // with six pixels spare at the right.
    EXPECT_TRUE(QTest::qWaitFor([&] { return label.x() != x; }, 2000));
    EXPECT_GE(label.x(), 0);
    EXPECT_LE(label.x() + label.width(), w.width() - 6);

    kvtest::Click(w, "btnSkip");
    EXPECT_TRUE(w.SignOutSkipped());
    w.ShowSignOut(false);
    EXPECT_FALSE(w.SignOutVisible());
    EXPECT_FALSE(w.Moving());
    const int stopped = label.x();
    QTest::qWait(250);
    EXPECT_EQ(label.x(), stopped);

    w.ShowSignOut(true);
    EXPECT_FALSE(w.SignOutSkipped());
    EXPECT_TRUE(w.Moving());
    w.close();  // closing the window skips the wait too
    EXPECT_TRUE(w.SignOutSkipped());
    EXPECT_FALSE(w.Moving());
}

}  // namespace
