/*
 * Checks how a database error text becomes the message a user sees: the text is reduced to a
 * lookup form, searched for in err_msg, and answered with the stored message or, failing that,
 * with itself. Unknown texts are registered in the background through errorTexts, so a test waits
 * for it to go idle before counting rows. The fixture's tests share one database and one context,
 * and registered rows stay, so each test uses error texts of its own.
 */
#include "endpoint/errmsg.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/context.hpp"
#include "support/test_db.hpp"

namespace {

class ErrMsgTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    database = std::make_unique<testing_support::TestDatabase>("errmsg");
    // Doubled quotes are SQL escapes. The second text is stored in its lookup form, Duplicate
    // entry :uk_cow_eartag', with a closing quote but no opening one.
    database->sql(
        "INSERT INTO err_msg(err, msg) VALUES"
        " ('Data too long for column ''name'' at row 1', '名字太长'),"
        " ('Duplicate entry :uk_cow_eartag''', '耳号已存在');");
    ctx = std::make_unique<core::AppContext>(setting::Settings{}, database->config());
  }
  static void TearDownTestSuite() {
    ctx.reset();
    database.reset();
  }
  void TearDown() override {
    // A registration still running may hold a connection, so the count below means something only
    // once the work is idle. It also keeps that work from reaching into the next test.
    ctx->errorTexts.waitIdle();
    EXPECT_EQ(ctx->pool.stats().inUse, 0u);
  }
  static std::string geterrmsg(const std::string& text) { return endpoint::geterrmsg(*ctx, text); }
  static void waitForRegistrations() { ctx->errorTexts.waitIdle(); }

  // The messages stored for an error text (one per row).
  static std::vector<std::string> rowsFor(const std::string& err) {
    const db::Value params[] = {err};
    auto rs = ctx->pool.query("SELECT msg FROM err_msg WHERE err = ?", params, db::Delivery::Typed);
    EXPECT_TRUE(rs) << rs.error().message;
    std::vector<std::string> msgs;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed query is recorded
    // above and yields an empty list here.
    if (rs) {
      for (const auto& row : rs->rows) msgs.push_back(std::get<std::string>(row[0]));
    }
    return msgs;
  }

  static std::unique_ptr<testing_support::TestDatabase> database;
  static std::unique_ptr<core::AppContext> ctx;
};
std::unique_ptr<testing_support::TestDatabase> ErrMsgTest::database;
std::unique_ptr<core::AppContext> ErrMsgTest::ctx;

// The duplicated value is dropped and the key name kept with its closing quote, so one stored row
// answers for every value that collides on that key. A text that does not fit the pattern is its
// own lookup text.
TEST(ErrorLookupText, DuplicateKeyErrorsShareOneTextPerKey) {
  const struct {
    const char* error;
    const char* lookup;
  } cases[] = {
      {"Duplicate entry '1' for key 'uk_bar'", "Duplicate entry :uk_bar'"},
      {"Duplicate entry 'a key 'b' for key 'uk_bar'", "Duplicate entry :uk_bar'"},  // the last key named
      {"Duplicate entry '1' for PRIMARY", "Duplicate entry '1' for PRIMARY"},       // no key piece
      {"Duplicate entry '1' for key 'x", "Duplicate entry '1' for key 'x"},         // piece too short
      {"Duplicate entry '1' for key '", "Duplicate entry '1' for key '"},
      {"Cannot add foreign key 'fk_pen'", "Cannot add foreign key 'fk_pen'"},  // not a duplicate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(endpoint::errorLookupText(c.error), c.lookup);
  }
}

// Only the first character decides, so "a牛" is refused. The truncated case holds two bytes of a
// three-byte sequence and must not be taken for a character.
TEST(ErrorLookupText, IdeographRangeIsU4E00ToU9FA5) {
  const struct {
    const char* text;
    bool ideograph;
  } cases[] = {
      {"一号牛舍", true},                       // U+4E00
      {"龥", true},                             // U+9FA5
      {"龦", false},                            // U+9FA6
      {"〇", false},                            // U+3007
      {"a牛", false},     {"\xE4\xB8", false},  // truncated sequence
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(endpoint::startsWithIdeograph(c.text), c.ideograph);
  }
}

TEST_F(ErrMsgTest, RegisteredTextsGiveTheOperatorsMessage) {
  EXPECT_EQ(geterrmsg("Data too long for column 'name' at row 1"), "名字太长");
  EXPECT_EQ(geterrmsg("Duplicate entry '17' for key 'uk_cow_eartag'"), "耳号已存在");
  // A different value on the same key finds the same row as the line above.
  EXPECT_EQ(geterrmsg("Duplicate entry 'x-9' for key 'uk_cow_eartag'"), "耳号已存在");
}

TEST_F(ErrMsgTest, TextBeginningWithAnIdeographIsShownAsItIsAndNotRegistered) {
  const std::string text = "牛号 'uk' 重复";
  EXPECT_EQ(geterrmsg(text), text);
  // Without the wait, a row that was merely late would pass for one never written.
  waitForRegistrations();
  EXPECT_TRUE(rowsFor(text).empty());
}

TEST_F(ErrMsgTest, UnknownTextIsAnsweredAsItIsAndRegisteredOnce) {
  const std::string text = "Lock wait timeout exceeded; try restarting transaction";
  EXPECT_TRUE(rowsFor(text).empty());
  EXPECT_EQ(geterrmsg(text), text);
  // Both calls may find the text missing, yet only one row may result.
  EXPECT_EQ(geterrmsg(text), text);  // before the first registration may have finished
  waitForRegistrations();
  EXPECT_EQ(rowsFor(text), std::vector<std::string>{text});
  EXPECT_EQ(geterrmsg(text), text);  // now found, msg = err
  waitForRegistrations();
  EXPECT_EQ(rowsFor(text).size(), 1u);
}

TEST_F(ErrMsgTest, UnknownDuplicateIsRegisteredUnderItsKey) {
  geterrmsg("Duplicate entry '3' for key 'uk_pen_name'");
  waitForRegistrations();
  // Both err and msg hold the reduced form, not the text with the value '3' that was passed in.
  EXPECT_EQ(rowsFor("Duplicate entry :uk_pen_name'"), std::vector<std::string>{"Duplicate entry :uk_pen_name'"});
}

TEST_F(ErrMsgTest, ALongTextIsStoredCutToTheColumnAndFoundAgain) {
  // The text is 16 + 300 + 17 = 333 characters, longer than the 255 the column keeps.
  const std::string text = "Unknown column '" + std::string(300, 'x') + "' in 'field list'";
  EXPECT_EQ(geterrmsg(text), text);
  waitForRegistrations();
  const std::string stored = db::ErrorTexts::fitted(text);
  EXPECT_EQ(stored.size(), db::ErrorTexts::columnLength);
  EXPECT_EQ(rowsFor(stored), std::vector<std::string>{stored});
  EXPECT_EQ(geterrmsg(text), text);  // found, not worded yet: answered whole, not registered again
  waitForRegistrations();
  EXPECT_EQ(rowsFor(stored).size(), 1u);
  // Characters, not bytes: a cut never splits one.
  EXPECT_EQ(db::ErrorTexts::fitted(std::string(300, 'a') + "牛").size(), 255u);
  // Of 256 characters 255 stay, which here are 257 bytes because the last one takes three.
  EXPECT_EQ(db::ErrorTexts::fitted(std::string(254, 'a') + "牛牛"), std::string(254, 'a') + "牛");
}

TEST_F(ErrMsgTest, RegistrationStopsWhileTooManyTextsWaitForWording) {
  setting::Settings settings;
  settings.database.ErrMsgUnworded = 5;
  // A second context on the same database, so the low limit does not affect the one the other
  // tests share.
  core::AppContext capped(settings, database->config());
  auto unworded = [&] {
    // A registered text starts with msg equal to err, so equality marks a row that nobody has
    // worded yet.
    auto rs = capped.pool.query("SELECT COUNT(*) FROM err_msg WHERE msg = err", {}, db::Delivery::Typed);
    return std::get<int64_t>(rs->rows.at(0).at(0));
  };
  // Earlier tests may have left unworded rows, and these count towards the limit.
  const int64_t before = unworded();
  for (int i = 0; i < 100; ++i) {
    const std::string text = "Incorrect integer value: 'x" + std::to_string(i) + "' for column 'offset'";
    EXPECT_EQ(endpoint::geterrmsg(capped, text), text);  // still answered
    // Waiting in each round lets one registration finish before the next text is tried.
    capped.errorTexts.waitIdle();
  }
  // Starting from 3 rows, two of the hundred texts are added; starting from 7, none is.
  EXPECT_EQ(unworded(), std::max<int64_t>(before, 5));
}

}  // namespace
