// The render callback never allocates, frees or takes a lock, whatever the control threads do
// meanwhile. Every allocation and every lock call of the process is counted here, and those made
// on the rendering thread while it is inside the render callback must be none.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "plenko_audio/engine.hpp"
#include "plenko_audio/fake_output.hpp"
#include "plenko_testing/engine_fixtures.hpp"

namespace {

thread_local bool in_render = false;
std::atomic<std::uint64_t> render_allocations{0};
std::atomic<std::uint64_t> render_locks{0};

inline void count_allocation() {
  if (in_render) render_allocations.fetch_add(1, std::memory_order_relaxed);
}
inline void count_lock() {
  if (in_render) render_locks.fetch_add(1, std::memory_order_relaxed);
}

// Looked up on first use: libraries call these before any static initialiser of this file runs.
#define PLENKO_REAL(name)                \
  static decltype(&name) real = nullptr; \
  if (!real) real = reinterpret_cast<decltype(&name)>(::dlsym(RTLD_NEXT, #name));

}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  PLENKO_REAL(pthread_mutex_lock);
  count_lock();
  return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  PLENKO_REAL(pthread_mutex_trylock);
  count_lock();
  return real(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
  PLENKO_REAL(pthread_mutex_timedlock);
  count_lock();
  return real(m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  PLENKO_REAL(pthread_rwlock_rdlock);
  count_lock();
  return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  PLENKO_REAL(pthread_rwlock_wrlock);
  count_lock();
  return real(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  PLENKO_REAL(pthread_cond_wait);
  count_lock();
  return real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  PLENKO_REAL(pthread_cond_timedwait);
  count_lock();
  return real(c, m, t);
}
int sem_wait(sem_t* s) {
  PLENKO_REAL(sem_wait);
  count_lock();
  return real(s);
}
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  count_allocation();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  count_allocation();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
  if (p) count_allocation();
  std::free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

using namespace plenko_audio;
using namespace std::chrono_literals;

TEST(RenderRealtime, CountersSeeWhatTheyCount) {
  // The hooks work: a lock and an allocation made inside the counted section are seen.
  in_render = true;
  std::mutex m;
  m.lock();
  m.unlock();
  auto* p = new int(1);
  delete p;
  in_render = false;
  EXPECT_GE(render_locks.exchange(0), 1u);
  EXPECT_GE(render_allocations.exchange(0), 2u);
}

// Starts (fresh and preloaded, same rate and converted), refills, fades, stops and status drains
// from several threads while one thread renders: the render callback allocates, frees and locks
// nothing.
TEST(RenderRealtime, NoAllocationOrLockInTheRenderCallback) {
  plenko_test::TempDir dir;
  const std::string same_rate = dir.file("48k.wav");
  const std::string other_rate = dir.file("44k.wav");
  ASSERT_TRUE(plenko_test::make_wav(same_rate, "0.25", "-0.25", 3.0, 48000));
  ASSERT_TRUE(plenko_test::make_wav(other_rate, "0.25", "0.25", 3.0, 44100));
  output::FakeDeviceSpec spec;
  spec.id = "fake:desk";
  spec.name = "Desk";
  auto host = std::make_shared<output::FakeHost>(std::vector{spec}, 0);
  // A small window keeps the refills busy writing and waking while the test runs.
  auto made = engine::Engine::create(std::nullopt, 4, host, engine::VoiceWindow{1.0, 0.5, 0.25});
  ASSERT_TRUE(made) << made.error();
  auto e = *made;
  auto render = host->last_stream()->callback();
  ASSERT_TRUE(render);
  auto rewind = host->last_stream()->rewind_callback();
  ASSERT_TRUE(rewind);

  render_allocations = 0;
  render_locks = 0;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> calls{0}, sounding{0};
  std::thread renderer([&] {
    std::vector<float> buffer(1024 * 2);
    while (!done) {
      in_render = true;
      // Every fourth call the output is rewritten, as the sound server's layer does after a
      // start, stop or fade.
      if (calls % 4 == 3) rewind(256);
      render(buffer.data(), buffer.size());
      in_render = false;
      ++calls;
      if (buffer[0] != 0.0f) ++sounding;
      std::this_thread::sleep_for(200us);
    }
  });
  const std::string carts[] = {"a", "b", "c", "d", "e"};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        const std::string& cart = carts[(i + t) % 5];
        const std::string& file = (i / 3) % 2 ? same_rate : other_rate;
        switch ((i * 7 + t) % 6) {
          case 0:
          case 1:
            (void)e->play_file_buffered(cart, file, 3000, 0.25, std::nullopt);
            break;
          case 2:
            (void)e->preload(file, 0.25, std::nullopt);
            break;
          case 3:
            e->fade_out(cart, 50.0f);
            e->set_volume(float(i % 5) / 2.0f);
            break;
          case 4:
            e->stop(cart);
            break;
          default:
            (void)e->drain_status();
            if (i % 12 == 5) e->stop_all();
            break;
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  for (auto& c : callers) c.join();
  e->stop_all();
  std::this_thread::sleep_for(20ms);
  done = true;
  renderer.join();
  EXPECT_EQ(render_allocations.load(), 0u);
  EXPECT_EQ(render_locks.load(), 0u);
  EXPECT_GT(calls.load(), 100u);
  EXPECT_GT(sounding.load(), 10u);  // the voices did play
}

}  // namespace
