// The signal thread flag and the Java support level.
#include "host/kvm/SignalThread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(KvmSignalThread, OnlyTheDesignatedThreadIsTheSignalThread) {
    // This expects that no signal thread has been set by an earlier test in the same process.
    EXPECT_FALSE(utIsSignalThread()) << "no thread is the signal thread at start";

    utSetSignalThread(std::this_thread::get_id());
    EXPECT_TRUE(utIsSignalThread());
    bool elsewhere = true;
    // The designation is checked per thread: a different thread does not qualify.
    std::thread([&] { elsewhere = utIsSignalThread(); }).join();
    EXPECT_FALSE(elsewhere);

    std::thread::id other;
    bool onOther = false;
    std::thread t([&] {
        other = std::this_thread::get_id();
        utSetSignalThread(other);
        onOther = utIsSignalThread();
    });
    t.join();
    EXPECT_TRUE(onOther);
    // Setting the signal thread elsewhere moves the designation, so this thread no longer
    // qualifies.
    EXPECT_FALSE(utIsSignalThread());

    // A default-constructed id matches no running thread, which clears the designation.
    utSetSignalThread(std::thread::id{});
    EXPECT_FALSE(utIsSignalThread());
}

TEST(KvmSignalThread, JavaSupportLevel) {
    EXPECT_EQ(svJavaGetSupport(), 0);
    svJavaSetSupport(2);
    EXPECT_EQ(svJavaGetSupport(), 2);
    // Resetting the global level to 0 restores the value the first check expects.
    svJavaSetSupport(0);
    EXPECT_EQ(svJavaGetSupport(), 0);
}

} // namespace
