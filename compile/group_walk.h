// The writer's order of a group, for choosing the orders of unions that give
// a group back as it was read.
//
// The writer lists a group by a walk from its first family over fathers and
// mothers and their unions (export/family_writer.h: family_group, merging
// with ordered_union). A group read from the text has its families in
// writing order, numbered 0..n-1 here; the text shows where a parent without
// parents is described (its first union) but not the order of the others.
// Families in text order after the first union are what the walk most often
// leaves, but not always: settle_unions() looks for orders under which the
// walk gives 0..n-1 again. Nor is the family listed first always the one
// the walk started from (the lowest index): when no orders do from the first,
// the compiler tries the walk from each of the others, and gives the one that
// works the lowest index of the group.
//
// The walk here is the writer's, on the small lists of one group; it is
// tested against family_group.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kvb::compile {

// A group's families by their parents: person numbers 0..m-1.
using GroupParents = std::vector<std::pair<int32_t, int32_t>>;

// The families of the group in the order the writer's walk from family
// `start` gives them (the writer starts from the family of the lowest
// index), each person's unions being unions[p] (families 0..n-1, no
// repeats).
std::vector<int32_t> walk_group(const GroupParents& parents,
                                const std::vector<std::vector<int32_t>>& unions, int32_t start = 0);

// ordered_union of two lists of small numbers, each without repeats.
void small_union(std::span<const int32_t> a, std::span<const int32_t> b, std::vector<int32_t>& out);

// Each person's unions: its families in the order of their indexes —
// `start` first, then the others in order — and `first[p]` (when not -1)
// moved to the front.
std::vector<std::vector<int32_t>> unions_of(const GroupParents& parents,
                                            std::span<const int32_t> first, int32_t start = 0);

// Orders of unions under which walk_group from `start` gives 0..n-1, the
// families' indexes being in the order of unions_of(parents, first, start)
// (so that the walk starts from `start`, the lowest). A person whose
// `first[p]` is not -1 keeps that family first; the order of each person's
// others is chosen when the walk reaches it, its default order tried first,
// then the others in turn (lexicographically by their places in it).
// On success `orders[p]` holds each person's unions (empty for the persons
// left in their default order, unions_of's). False when no orders are found
// after `budget` choices; the budget is used up by what was tried.
// The families marked in `left_out` (when given) are walked over but not
// written, so that they may come anywhere in the walk's list.
bool settle_unions(const GroupParents& parents, std::span<const int32_t> first,
                   std::vector<std::vector<int32_t>>& orders, int& budget, int32_t start = 0,
                   std::span<const uint8_t> left_out = {});

}  // namespace kvb::compile
