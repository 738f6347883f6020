// The generation planner on small farms worked by hand, without a database.
// Weights are in hundredths: 50000 is 500.00 kg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plans/planner.hpp"

namespace {

using namespace plans::planner;
using plans::Cents;

std::string kg(Cents c) {
  const std::string cents = std::to_string(c % 100);
  return std::to_string(c / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

// "shift #sort mixer formula(id) capacity display", one per new load.
std::vector<std::string> summary(const std::vector<NewLoad>& loads) {
  std::vector<std::string> out;
  for (const NewLoad& l : loads) {
    out.push_back(std::to_string(l.shift) + " #" + std::to_string(l.sort) + " " + l.mixerName + " " + l.formulaName +
                  "(" + l.formulaId + ") " + kg(l.capacity) + " " + l.display);
  }
  return out;
}

// "load: pen detail/type weight +last (pen)" per line, then "load: used pen detail/type weight".
std::vector<std::string> summary(const std::vector<LoadLines>& spread) {
  std::vector<std::string> out;
  for (const LoadLines& l : spread) {
    const std::string load = std::to_string(l.load) + ": ";
    for (const Line& line : l.lines) {
      out.push_back(load + line.penDetail + "/" + std::to_string(line.type) + " " + kg(line.weight) + " +" +
                    kg(line.added) + " (pen " + line.pen + ")");
    }
    for (const UsedAmount& u : l.used) {
      out.push_back(load + "used " + u.penDetail + "/" + std::to_string(u.type) + " " + kg(u.weight));
    }
  }
  return out;
}

// ---- loads --------------------------------------------------------------------------

const Formula milk{1, "1", "Milk"}, dry{2, "2", "Dry"};
const Mixer a{1, "1", "A", 50000}, b{2, "2", "B", 40000};

Demand milkNeeds(Cents weight, int64_t shift = 1) { return {shift, "1", "1", "9", weight}; }

TEST(Planner, LoadsForTheOpenDemand) {
  const struct {
    const char* name;
    LoadInput in;
    std::vector<std::string> loads;
  } cases[] = {
      // 1200 - 500 (A) = 700 - 400 (B) = 300 - 500 (A) = -200: done.
      {"capacity split across mixers: 1200 takes A, B, A",
       {{milk}, {a, b}, {}, {milkNeeds(120000)}, {0}},
       {"1 #1 A Milk(1) 500.00 Milk第一班", "1 #2 B Milk(1) 400.00 Milk第一班", "1 #3 A Milk(1) 500.00 Milk第一班"}},
      // 900 - 500 - 400 = 0: two loads, exactly full.
      {"900 takes A and B",
       {{milk}, {a, b}, {}, {milkNeeds(90000)}, {0}},
       {"1 #1 A Milk(1) 500.00 Milk第一班", "1 #2 B Milk(1) 400.00 Milk第一班"}},
      // 500 - 500 = 0: B is not needed.
      {"a load filled exactly ends the demand",
       {{milk}, {a, b}, {}, {milkNeeds(50000)}, {0}},
       {"1 #1 A Milk(1) 500.00 Milk第一班"}},
      // 500.01 - 500 = 0.01 still open: a second A.
      {"a demand larger than one load by a hundredth takes two",
       {{milk}, {a}, {}, {milkNeeds(50001)}, {0}},
       {"1 #1 A Milk(1) 500.00 Milk第一班", "1 #2 A Milk(1) 500.00 Milk第一班"}},
      {"mixers in ascending id, whatever order they come in",
       {{milk}, {b, a}, {}, {milkNeeds(60000)}, {0}},
       {"1 #1 A Milk(1) 500.00 Milk第一班", "1 #2 B Milk(1) 400.00 Milk第一班"}},
      // Mixer C carries nothing and is passed over: A, B, A, as without it.
      {"a mixer of no capacity is passed over",
       {{milk}, {a, {3, "3", "C", 0}, b}, {}, {milkNeeds(100000)}, {0}},
       {"1 #1 A Milk(1) 500.00 Milk第一班", "1 #2 B Milk(1) 400.00 Milk第一班", "1 #3 A Milk(1) 500.00 Milk第一班"}},
      {"a formula without a mixer to carry it: no loads",
       {{milk}, {{3, "3", "C", 0}}, {}, {milkNeeds(100000)}, {0}},
       {}},
      {"order numbers follow the shift's loads",
       {{milk}, {a}, {}, {milkNeeds(10000)}, {7}},
       {"1 #8 A Milk(1) 500.00 Milk第一班"}},
      // 700 - 300 of room in an existing load = 400: one A.
      {"the room of existing loads is not needed again",
       {{milk}, {a, b}, {{1, "1", 30000}}, {milkNeeds(70000)}, {1}},
       {"1 #2 A Milk(1) 500.00 Milk第一班"}},
      // The existing load is of the supplementary formula 9: 450 - 100 = 350.
      {"the room of a load of the supplementary formula counts too",
       {{milk}, {a}, {{1, "9", 10000}}, {milkNeeds(45000)}, {1}},
       {"1 #2 A Milk(1) 500.00 Milk第一班"}},
      // An existing load 100 over its capacity: 450 + 100 = 550 needs A and B.
      {"an over-full load adds to the demand",
       {{milk}, {a, b}, {{1, "1", -10000}}, {milkNeeds(45000)}, {1}},
       {"1 #2 A Milk(1) 500.00 Milk第一班", "1 #3 B Milk(1) 400.00 Milk第一班"}},
      // Another shift's or formula's room changes nothing: 450 needs one A.
      {"only the room of the shift's loads of the formula counts",
       {{milk}, {a}, {{2, "1", 50000}, {1, "2", 50000}}, {milkNeeds(45000)}, {0, 1}},
       {"1 #1 A Milk(1) 500.00 Milk第一班"}},
      // 402.49 of room against 402.50 of demand: 0.01 open, one more load; against 402.49, none.
      {"room and demand compare to the hundredth",
       {{milk}, {a}, {{1, "1", 40249}}, {milkNeeds(40250)}, {1}},
       {"1 #2 A Milk(1) 500.00 Milk第一班"}},
      {"an incremental run whose demand fits the loads adds nothing",
       {{milk}, {a}, {{1, "1", 40249}}, {milkNeeds(40249)}, {1}},
       {}},
      {"nothing open, nothing added", {{milk}, {a}, {}, {milkNeeds(0)}, {0}}, {}},
      // Within a shift, formulas in ascending id (Milk 1 before Dry 2); each shift numbers its own loads.
      {"shift by shift, formulas in ascending id",
       {{dry, milk}, {a}, {}, {{1, "2", "2", "0", 10000}, milkNeeds(10000, 2), milkNeeds(10000)}, {0, 3}},
       {"1 #1 A Milk(1) 500.00 Milk第一班", "1 #2 A Dry(2) 500.00 Dry第一班", "2 #4 A Milk(1) 500.00 Milk第二班"}},
      {"a fifth shift has no label",
       {{milk}, {a}, {}, {milkNeeds(10000, 5)}, {0, 0, 0, 0, 0}},
       {"5 #1 A Milk(1) 500.00 Milk"}},
      {"a shift beyond the farm's gets nothing", {{milk}, {a}, {}, {milkNeeds(10000, 2)}, {0}}, {}},
      // The load takes the demand's main formula id with the formula's name.
      {"the load is of the demand's main formula",
       {{milk}, {a}, {}, {{1, "1", "01", "9", 10000}}, {0}},
       {"1 #1 A Milk(01) 500.00 Milk第一班"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(planLoads(c.in)), c.loads);
  }
}

// ---- lines ---------------------------------------------------------------------------

OpenLoad milkLoad(int64_t order, Cents capacity, Cents weight = 0, int64_t shift = 1) {
  return {order, "1", shift, capacity, weight};
}
OpenPart mainPart(int64_t penDetail, int64_t pen, Cents weight, int64_t shift = 1, const char* formula = "1") {
  return {penDetail, formula, std::to_string(pen), std::to_string(penDetail), shift, weight};
}

TEST(Planner, MainPartsSpreadOverTheLoads) {
  const struct {
    const char* name;
    std::vector<OpenLoad> loads;
    std::vector<OpenPart> mains;
    std::vector<std::string> lines;
    std::vector<Cents> weights;  // of the loads afterwards
  } cases[] = {
      // Load 0 (500) takes 300 of 11 and 200 of 21; load 1 (400) the 100 left of 21.
      {"300 + 300 into 500 and 400",
       {milkLoad(100, 50000), milkLoad(101, 40000)},
       {mainPart(11, 1, 30000), mainPart(21, 2, 30000)},
       {"0: 11/1 300.00 +300.00 (pen 1)", "0: 21/1 200.00 +200.00 (pen 2)", "0: used 11/1 300.00",
        "0: used 21/1 200.00", "1: 21/1 100.00 +100.00 (pen 2)", "1: used 21/1 100.00"},
       {50000, 10000}},
      // 1200 over 500, 400, 500: 500, 400 and the 300 left.
      {"a part larger than a load goes on in the next",
       {milkLoad(100, 50000), milkLoad(101, 40000), milkLoad(102, 50000)},
       {mainPart(11, 1, 120000)},
       {"0: 11/1 500.00 +500.00 (pen 1)", "0: used 11/1 500.00", "1: 11/1 400.00 +400.00 (pen 1)",
        "1: used 11/1 400.00", "2: 11/1 300.00 +300.00 (pen 1)", "2: used 11/1 300.00"},
       {50000, 40000, 30000}},
      // The load read second (id 100) fills first; parts too go by id: 11 before 21.
      {"loads and parts in ascending id",
       {milkLoad(101, 40000), milkLoad(100, 50000)},
       {mainPart(21, 2, 30000), mainPart(11, 1, 30000)},
       {"1: 11/1 300.00 +300.00 (pen 1)", "1: 21/1 200.00 +200.00 (pen 2)", "1: used 11/1 300.00",
        "1: used 21/1 200.00", "0: 21/1 100.00 +100.00 (pen 2)", "0: used 21/1 100.00"},
       {10000, 50000}},
      {"a part-full load takes its room only",
       {milkLoad(100, 50000, 45000)},
       {mainPart(11, 1, 30000)},
       {"0: 11/1 50.00 +50.00 (pen 1)", "0: used 11/1 50.00"},
       {50000}},
      // 2597.51 in a load of 3000: 402.49 fills it exactly, the 0.01 after it stays open.
      {"an exact fit leaves no crumb",
       {milkLoad(100, 300000, 259751)},
       {mainPart(21, 2, 40249), mainPart(31, 3, 1)},
       {"0: 21/1 402.49 +402.49 (pen 2)", "0: used 21/1 402.49"},
       {300000}},
      {"parts of another formula or shift stay open",
       {milkLoad(100, 50000)},
       {mainPart(11, 1, 10000, 2), mainPart(21, 2, 10000, 1, "2")},
       {},
       {0}},
      {"an incremental run with nothing open adds nothing",
       {milkLoad(100, 50000, 20000)},
       {mainPart(11, 1, 0)},
       {},
       {20000}},
      // Two rows of one pen detail (30 and 20) make one line: 50 in all, the last addition 20.
      {"one line per pen detail and type",
       {milkLoad(100, 50000)},
       {mainPart(11, 1, 3000), mainPart(11, 1, 2000)},
       {"0: 11/1 50.00 +20.00 (pen 1)", "0: used 11/1 50.00"},
       {5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OpenLoad> loads = c.loads;
    EXPECT_EQ(summary(spreadMainParts(loads, c.mains)), c.lines);
    std::vector<Cents> weights;
    for (const OpenLoad& l : loads) weights.push_back(l.weight);
    EXPECT_EQ(weights, c.weights);
  }
}

// A group is a formula and shift: its pens are those of the lines its listed
// loads held before and those the main parts just gave them.
TEST(Planner, AGroupServesThePensOfItsLoadsLines) {
  // 100 is full but listed; 101 shares its group; 102 is of shift 2; 103 of formula 2.
  const std::vector<OpenLoad> loads{
      milkLoad(102, 50000, 0, 2), milkLoad(100, 50000, 50000), milkLoad(101, 40000, 10000), {103, "2", 1, 40000, 0}};
  // Load 999 is not listed (it had no room): its pen counts for no group.
  const std::vector<HeldLine> held{{100, "7"}, {999, "8"}};
  const std::vector<LoadLines> mains{{2, {{0, 1, "51", "5", 100, 100}}, {}}};
  const ServedPens expected{{{"1", 1}, {"5", "7"}}, {{"1", 2}, {}}, {{"2", 1}, {}}};
  EXPECT_EQ(servedPens(loads, held, mains), expected);
}

OpenPart topPart(int64_t penDetail, int64_t pen, Cents weight, int64_t shift = 1) {
  return {penDetail, "9", std::to_string(pen), std::to_string(penDetail), shift, weight};
}

TEST(Planner, SupplementaryPartsGoToThePensALoadServes) {
  const struct {
    const char* name;
    std::vector<OpenLoad> loads;
    ServedPens pens;
    std::vector<OpenPart> parts;
    std::vector<std::string> lines;
  } cases[] = {
      // Pens 1 and 2 are served: 30.30 of pen 1's part; pen 3 and pen 1's shift-2 part stay open.
      {"only the served pens of the shift",
       {milkLoad(100, 50000, 10000)},
       {{{"1", 1}, {"1", "2"}}},
       {topPart(12, 1, 1000, 2), topPart(31, 3, 5000), topPart(11, 1, 3030)},
       {"0: 11/0 30.30 +30.30 (pen 1)", "0: used 11/0 30.30"}},
      // Room 100: 80 of pen 1, then 20 of pen 2's 80; nothing for pen 3.
      {"as far as the room goes",
       {milkLoad(100, 50000, 40000)},
       {{{"1", 1}, {"1", "2", "3"}}},
       {topPart(11, 1, 8000), topPart(21, 2, 8000), topPart(31, 3, 8000)},
       {"0: 11/0 80.00 +80.00 (pen 1)", "0: 21/0 20.00 +20.00 (pen 2)", "0: used 11/0 80.00", "0: used 21/0 20.00"}},
      // Load 0 (room 50) takes 50 of the 70; load 1 the 20 left.
      {"loads in turn",
       {milkLoad(100, 50000, 45000), milkLoad(101, 40000)},
       {{{"1", 1}, {"1"}}},
       {topPart(11, 1, 7000)},
       {"0: 11/0 50.00 +50.00 (pen 1)", "0: used 11/0 50.00", "1: 11/0 20.00 +20.00 (pen 1)", "1: used 11/0 20.00"}},
      // Load 0 is full: load 1 of its group takes the part; load 2, of formula 2, serves no pen 1.
      {"a full load takes nothing, the next of its group does",
       {milkLoad(100, 50000, 50000), milkLoad(101, 40000), {102, "2", 1, 40000, 0}},
       {{{"1", 1}, {"1"}}, {{"2", 1}, {"2"}}},
       {topPart(11, 1, 7000)},
       {"1: 11/0 70.00 +70.00 (pen 1)", "1: used 11/0 70.00"}},
      {"no pens served, nothing added", {milkLoad(100, 50000)}, {{{"1", 1}, {}}}, {topPart(11, 1, 7000)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OpenLoad> loads = c.loads;
    EXPECT_EQ(summary(spreadSupplementaryParts(loads, c.parts, c.pens)), c.lines);
  }
}

}  // namespace
