// The push schedule: minute 0 and minute 55 of every hour, local time, or a
// fixed period.
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "core/context.hpp"
#include "host/console.hpp"
#include "host/logging.hpp"
#include "partner/partner.hpp"

namespace partner {

std::chrono::system_clock::time_point nextPushTime(std::chrono::system_clock::time_point after,
                                                   std::chrono::seconds every) {
  using namespace std::chrono;
  // Multiples of the epoch, not of the start: instances whose clocks agree tick together.
  if (every > seconds(0)) return floor<seconds>(after) - floor<seconds>(after).time_since_epoch() % every + every;
  // Whole minutes after `after`, checked one by one in local time, so that
  // changes of the clock (summer time, half-hour zones) need no arithmetic.
  std::time_t t = system_clock::to_time_t(floor<minutes>(after) + minutes(1));
  for (;; t += 60) {
    std::tm local{};
    localtime_r(&t, &local);
    if (local.tm_min == 0 || local.tm_min == 55) return system_clock::from_time_t(t);
  }
}

std::jthread CronBOVIS(core::AppContext& ctx) {
  host::consoleLine("Starting CronWXwork...");
  return std::jthread([&ctx](const std::stop_token& stop) {
    std::mutex m;
    std::condition_variable_any wake;
    for (;;) {
      const auto due = nextPushTime(std::chrono::system_clock::now(), ctx.settings.server.BOVISPushEvery);
      {
        std::unique_lock hold(m);
        if (wake.wait_until(hold, stop, due, [] { return false; }), stop.stop_requested()) return;
      }
      // A run that outlasts the next start time delays it instead of overlapping it.
      try {
        auto ran = PostTmrData(ctx, stop);  // a stopping service ends the run between two records
        if (!ran) {
          logging::Info("push run skipped:", ran.error());
        } else {
          logging::Info("push run:",
                        describe(*ran) + (ran->endedEarly.empty() ? "" : "; ended early: " + ran->endedEarly));
        }
      } catch (const std::exception& failure) {
        logging::Error("panic recover err ", failure.what());
      }
    }
  });
}

}  // namespace partner
