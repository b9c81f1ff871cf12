/*
 * Records every callback of a download handle so tests can check what the worker reported.
 * settings() returns a settings struct whose owner is this recorder; each callback casts the owner
 * back and makes its change through with(). with() locks the one mutex, applies the change and
 * wakes any thread blocked in wait(). The recorder must therefore outlive every handle opened with
 * its settings.
 */
#pragma once
// Test helper: an owner that records every callback of a download handle.
#include "devlib/core/tea.h"
#include "devlib/dowtty/dowtty.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct DowttyRecorder {
  // Recursive: wait() predicates may use text() and size().
  mutable std::recursive_mutex m;
  // condition_variable_any is needed because it waits on the recursive mutex;
  // std::condition_variable only works with std::mutex.
  std::condition_variable_any cv;
  std::vector<uint8_t> data;
  std::vector<uint32_t> read_pointers; // per on_data call
  int data_calls = 0;
  // The largest byte count of a single on_data call, so a test can bound the chunk size of each
  // hand-over.
  int max_count = 0;
  int connects = 0, disconnects = 0, listens = 0, finishes = 0;
  bool stopped = false;
  // A copy of the record passed to on_stop, kept after the callback's pointer is gone.
  qv_error_record stop_error{};
  std::vector<int> server_errors;
  bool detected = false;
  // Stay -1 until on_detect reports the detected switches.
  int det_telnet = -1, det_tea = -1, det_repbuf = -1;
  std::vector<std::string> banners, macs, modes;
  std::string last_ip;
  int last_port = -1;

  // The callbacks are capture-less lambdas, so they convert to plain function pointers; they reach
  // the recorder only through the owner pointer set here.
  qvdowtty_settings settings() {
    qvdowtty_settings s;
    qvdowtty_clr_settings_struct(&s);
    s.owner = this;
    s.on_data = [](int, void *o, const unsigned char *b, int n, uint32_t rp) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] {
        // Bytes from successive calls are joined in arrival order, so a test can compare the whole
        // stream at once.
        r->data.insert(r->data.end(), b, b + n);
        r->read_pointers.push_back(rp);
        ++r->data_calls;
        r->max_count = std::max(r->max_count, n);
      });
    };
    s.on_stop = [](int, void *o, const qv_error_record *e) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] {
        r->stopped = true;
        r->stop_error = *e;
      });
    };
    s.on_connect = [](int, void *o, const char *ip, int port) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] {
        ++r->connects;
        // The address is copied into a std::string, so the callback's char pointer need not
        // outlive the call.
        r->last_ip = ip;
        r->last_port = port;
      });
    };
    s.on_disconnect = [](int, void *o, const char *, int) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] { ++r->disconnects; });
    };
    s.on_finish = [](int, void *o) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] { ++r->finishes; });
    };
    s.on_listen = [](int, void *o) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] { ++r->listens; });
    };
    s.on_server_error = [](int, void *o, const qv_error_record *e) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] { r->server_errors.push_back(e->code); });
    };
    s.on_detect = [](int, void *o, int telnet, int tea, int repbuf) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] {
        r->detected = true;
        r->det_telnet = telnet;
        r->det_tea = tea;
        r->det_repbuf = repbuf;
      });
    };
    s.on_banner = [](int, void *o, const char *banner, const char *mac, const char *mode) {
      auto *r = static_cast<DowttyRecorder *>(o);
      r->with([&] {
        r->banners.push_back(banner);
        r->macs.push_back(mac);
        r->modes.push_back(mode);
      });
    };
    return s;
  }

  // Notifies under the lock: a waiter that sees its condition may destroy
  // the recorder at once, while the worker would still be notifying.
  void with(const std::function<void()> &f) {
    std::lock_guard l(m);
    f();
    cv.notify_all();
  }

  // Waits (bounded) until `pred` holds under the lock.
  bool wait(const std::function<bool()> &pred,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock l(m);
    // The predicate runs under the lock, so it may read fields directly. The call returns the
    // predicate's last value, which is false when the timeout ran out first.
    return cv.wait_for(l, timeout, pred);
  }

  std::string text() const {
    std::lock_guard l(m);
    return std::string(data.begin(), data.end());
  }
  size_t size() const {
    std::lock_guard l(m);
    return data.size();
  }
};

// Converts the key text into the key groups the settings carry, for handles with TEA on.
inline void dowttySetKey(qvdowtty_settings &s, const char *keyText) {
  qv_tea_key_text_to_groups(keyText, s.tea_key);
}
