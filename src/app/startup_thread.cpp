/*
 * Runs one function on a pthread with an enlarged stack and joins it before returning. Because of
 * that join, the Job can live on the caller's stack and the work may capture the caller's locals
 * by reference.
 */
#include "app/startup_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace vezoror::app {

namespace {

struct Job {
    const char* name;
    std::function<void()> work;
};

void* startup_thread_main(void* data) {
    auto* job = static_cast<Job*>(data);
    pthread_setname_np(pthread_self(), job->name);
    job->work();
    return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_startup_thread(const char* name, std::function<void()> work) {
    Job job{name, std::move(work)};
    pthread_attr_t attributes;
    if (int err = pthread_attr_init(&attributes); err != 0) return std::unexpected(std::string(std::strerror(err)));
    int err = pthread_attr_setstacksize(&attributes, startup_stack_size);
    pthread_t thread{};
    // The pthread calls return their error code, so err carries the first failure past the cleanup
    // below.
    if (err == 0) err = pthread_create(&thread, &attributes, startup_thread_main, &job);
    pthread_attr_destroy(&attributes);
    if (err != 0) return std::unexpected(std::string(std::strerror(err)));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace vezoror::app
