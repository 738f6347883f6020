#pragma once
// Operators' wording of database error texts (table err_msg). A text that is
// not there yet is registered (err = msg = the text) by one background worker
// through a bounded queue, so that an operator can word it later.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "db/pool.hpp"

namespace db {

class ErrorTexts {
 public:
  // Characters the err column holds.
  static constexpr std::size_t columnLength = 255;
  // Texts waiting in the queue; more are dropped until the worker catches up.
  static constexpr std::size_t queueLength = 64;

  // `maxUnworded`: no text is added while this many rows still wait for wording.
  ErrorTexts(Pool& pool, std::size_t maxUnworded);
  ~ErrorTexts();
  ErrorTexts(const ErrorTexts&) = delete;
  ErrorTexts& operator=(const ErrorTexts&) = delete;

  // The text as the err column stores it: at most columnLength characters.
  static std::string fitted(const std::string& text);

  // The row's msg for a text (fitted first); nothing when there is no row.
  std::expected<std::optional<std::string>, Error> lookup(const std::string& text);

  // Queues a text for registration and returns at once; repeats are dropped.
  void registerLater(const std::string& text);

  // Returns once the queue is empty and no registration is running (tests).
  void waitIdle();

 private:
  void work(const std::stop_token& stop);
  void insert(const std::string& text);

  Pool& pool_;
  std::size_t maxUnworded_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::unordered_set<std::string> seen_;  // queued or registered by this process
  bool busy_ = false;
  bool fullLogged_ = false;
  std::jthread worker_;
};

}  // namespace db
