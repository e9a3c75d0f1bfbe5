/*
 * Checks from inside the running work that run_on_startup_thread uses a separate, named thread
 * with a large enough stack.
 */
#include "app/startup_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace vezoror::app {
namespace {

TEST(StartupThread, RunsTheWorkOnAnEightMebibyteStackAndWaitsForIt) {
    // The work writes these locals by reference, which holds only because the call returns after
    // the work has ended.
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    // Linux thread names take at most 16 bytes with the terminator; "create-config" needs 14.
    char name[16] = {};
    auto done = run_on_startup_thread("create-config", [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        other_thread = !pthread_equal(caller, pthread_self());
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_TRUE(other_thread);
    EXPECT_STREQ(name, "create-config");
}

}  // namespace
}  // namespace vezoror::app
