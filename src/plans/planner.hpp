#pragma once
// Generation of the standing plan as plain arithmetic, with no database: the
// loads each formula's open demand needs per shift, then the pens' open
// parts spread over the loads as lines. The store (generation.cpp) reads the
// records, hands them over and writes what comes back.
//
// Formulas, mixers, loads and pen details are walked in ascending id, their
// order of creation: every record carries its id as a number (`order`), and
// records of equal order keep the order they were given in. Weights are
// exact hundredths, so a load filled to the kilogram leaves no crumb of free
// capacity behind.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plans/cents.hpp"

namespace plans::planner {

// ---- loads ------------------------------------------------------------------------
struct Formula {
  int64_t order;
  std::string id, name;
};

struct Mixer {
  int64_t order;
  std::string id, name;
  Cents capacity;  // a mixer of no capacity carries no load
};

// A load the plan has already.
struct ExistingLoad {
  int64_t shift;
  std::string formula;
  Cents room;  // its capacity less the weight of its lines: below 0 when over-full
};

// What one formula's pens still need in one shift: their open main parts,
// and the open supplementary parts of the pens fed the formula.
struct Demand {
  int64_t shift;
  std::string formula;
  // The main and supplementary formula of one of the pen details: the new
  // loads are of the main one, and the room of existing loads of either is
  // not needed again.
  std::string mainFormula, supplementaryFormula;
  Cents weight;
};

struct LoadInput {
  std::vector<Formula> formulas;
  std::vector<Mixer> mixers;
  std::vector<ExistingLoad> existing;
  std::vector<Demand> demand;
  // Per shift 1, 2, … (as many as the farm feeds): how many loads it has;
  // its new loads are numbered after them.
  std::vector<int64_t> loadsOfShift;
};

// A load to create, of its mixer's capacity.
struct NewLoad {
  int64_t shift;
  int64_t sort;  // its order number in the shift
  std::string mixerId, mixerName;
  std::string formulaId, formulaName;
  Cents capacity;
  std::string display;  // the formula's name and the shift's label
};

// The loads the open demand needs. Shift by shift, each formula's demand
// (less the room of the shift's existing loads of it) takes one load of each
// mixer in service in turn, until nothing of it is left.
std::vector<NewLoad> planLoads(const LoadInput& in);

// "第一班" … "第四班"; no label beyond the fourth shift.
const char* shiftLabel(int64_t shift);

// ---- lines --------------------------------------------------------------------------
// A load with room, as read: its capacity above the weight of its lines.
struct OpenLoad {
  int64_t order;
  std::string formula;
  int64_t shift;
  Cents capacity, weight;
  bool full() const { return capacity <= weight; }
  Cents room() const { return capacity - weight; }
};

// The open main or supplementary part of one pen detail in one shift.
struct OpenPart {
  int64_t order;
  std::string formula;  // a main part's formula (a supplementary part goes by its pen)
  std::string pen, penDetail;
  int64_t shift;
  Cents weight;  // what is still open
};

// A line of a load: weight of one part of one pen detail.
struct Line {
  std::size_t part;  // the part that opened the line, by its place among the parts given
  int64_t type;
  std::string penDetail, pen;
  Cents weight;
  Cents added;  // what the last addition gave it
};

// What a pen detail's used amount of one part grows by.
struct UsedAmount {
  std::string penDetail;
  int64_t type;
  Cents weight;
};

// What one load takes: its lines, and the used amounts they add to.
struct LoadLines {
  std::size_t load;  // by its place among the loads given
  std::vector<Line> lines;
  std::vector<UsedAmount> used;
};

// Each load, in ascending id, takes the open main parts of its formula and
// shift, in ascending id, as far as its room goes; its lines and used
// amounts are of the main part (1), whatever the formula's type. The loads' weights grow
// by what they take. Loads that take nothing are left out.
std::vector<LoadLines> spreadMainParts(std::vector<OpenLoad>& loads, std::vector<OpenPart> mains);

// The pens the loads of one formula and shift feed, by (formula, shift):
// the loads given (those with room when read) with the lines they held
// before and the lines the main parts just gave them.
using GroupKey = std::pair<std::string, int64_t>;
using ServedPens = std::map<GroupKey, std::unordered_set<std::string>>;

// A line a load held before this generation: its load (by id) and pen.
struct HeldLine {
  int64_t load;
  std::string pen;
};

ServedPens servedPens(const std::vector<OpenLoad>& loads, const std::vector<HeldLine>& held,
                      const std::vector<LoadLines>& mains);

// Each load with room, in ascending id, takes the open supplementary parts
// of its shift and of the pens its formula's loads serve, in ascending id,
// as far as its room goes. The loads' weights grow by what they take; loads
// that take nothing are left out. Lines and used amounts are of the
// supplementary part (0).
std::vector<LoadLines> spreadSupplementaryParts(std::vector<OpenLoad>& loads, std::vector<OpenPart> supplementary,
                                                const ServedPens& pens);

}  // namespace plans::planner
