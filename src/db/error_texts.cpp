#include "db/error_texts.hpp"

#include "db/session.hpp"
#include "host/logging.hpp"

namespace db {
namespace {

constexpr const char* lookupSql = "SELECT msg FROM err_msg where err = ? ";
constexpr const char* registerSql = "insert into err_msg(err,msg) VALUES(?,?) ON DUPLICATE KEY UPDATE err=err";
// A row that still has msg equal to err, as registerSql writes it, counts as waiting for wording.
constexpr const char* unwordedSql = "SELECT COUNT(*) FROM err_msg WHERE msg = err";

int64_t integerOf(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  return 0;
}

}  // namespace

ErrorTexts::ErrorTexts(Pool& pool, std::size_t maxUnworded)
    : pool_(pool), maxUnworded_(maxUnworded), worker_([this](const std::stop_token& stop) { work(stop); }) {}

// worker_ is the last member, so it is joined before the mutex and queue it uses are destroyed;
// texts still queued are not written.
ErrorTexts::~ErrorTexts() {
  worker_.request_stop();
  wake_.notify_all();
}

std::string ErrorTexts::fitted(const std::string& text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // True at the first byte of character 256, so the cut falls between characters and never
    // inside one.
    if (characters++ == columnLength) return text.substr(0, i);
  }
  return text;
}

std::expected<std::optional<std::string>, Error> ErrorTexts::lookup(const std::string& text) {
  const Value params[] = {fitted(text)};
  auto rows = pool_.query(lookupSql, params, Delivery::Typed);
  if (!rows) return std::unexpected(rows.error());
  if (rows->rows.empty()) return std::nullopt;
  const auto* msg = std::get_if<std::string>(&rows->rows[0][0]);
  return msg ? *msg : std::string();
}

void ErrorTexts::registerLater(const std::string& text) {
  std::string stored = fitted(text);
  {
    std::lock_guard hold(mutex_);
    // A text dropped because the queue is full is not marked as seen, so a later call can still
    // queue it.
    if (queue_.size() >= queueLength || seen_.contains(stored)) return;
    // The set only saves work; clearing it when large costs a repeated lookup, never a row.
    if (seen_.size() >= maxUnworded_ + queueLength) seen_.clear();
    seen_.insert(stored);
    queue_.push_back(std::move(stored));
  }
  wake_.notify_one();
}

void ErrorTexts::waitIdle() {
  std::unique_lock hold(mutex_);
  idle_.wait(hold, [this] { return queue_.empty() && !busy_; });
}

void ErrorTexts::work(const std::stop_token& stop) {
  std::unique_lock hold(mutex_);
  for (;;) {
    wake_.wait(hold, stop, [this] { return !queue_.empty(); });
    if (stop.stop_requested()) return;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    hold.unlock();
    insert(text);
    hold.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

void ErrorTexts::insert(const std::string& text) {
  Session session(pool_);
  auto unworded = session.query(unwordedSql, {}, Delivery::Typed);
  if (!unworded) {
    logging::Error("insert into err_msg(err,msg) err", unworded.error().message);
    return;
  }
  const auto waiting = static_cast<std::size_t>(integerOf(unworded->rows.at(0).at(0)));
  if (waiting >= maxUnworded_) {
    if (!fullLogged_) logging::Error("err_msg: not registering new texts,", waiting, "rows wait for wording");
    fullLogged_ = true;
    return;
  }
  fullLogged_ = false;
  const Value params[] = {text, text};
  if (auto inserted = session.exec(registerSql, params); !inserted) {
    logging::Error("insert into err_msg(err,msg) err", inserted.error().message);
  }
}

}  // namespace db
