// The solver's columns of Q, each over the rows still being worked on, kept
// in least-recently-used order within a budget of doubles: columns over
// fewer rows take less of it, so that once rows are set aside more columns
// fit.
#ifndef BOXDESCENT_COLUMN_CACHE_H
#define BOXDESCENT_COLUMN_CACHE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace boxdescent {

class column_cache {
public:
    // Columns of n doubles to begin with, as many as `budget` doubles hold
    // but never fewer than min_slots nor more than n (or min_slots if
    // larger), allocated as they are first used. May throw std::bad_alloc.
    column_cache(std::int32_t n, double budget, std::int32_t min_slots);

    // Column j, or null; a hit makes it the most recently used.
    const double* find(std::int32_t j);

    // Storage for column j (not present): a new slot while the budget has
    // room, else the least recently used one. The caller fills the first
    // `length()` doubles. Earlier columns' storage stays where it is.
    double* insert(std::int32_t j);

    // Drops the rows whose keep flag is 0 from every column: position r of
    // a column (r < length()) moves to the number of kept rows before it.
    // Each column moves to storage of its new length, so every pointer to
    // a column is stale afterwards.
    void compact(const unsigned char* keep);

    // Drops every column and its storage; columns are n doubles again.
    void clear();

    // Whether column j is present; not a use.
    bool contains(std::int32_t j) const { return slot_of_[j] >= 0; }

    // The doubles of a column now, and how many columns of that length fit.
    std::int32_t length() const { return length_; }
    std::int32_t slots() const;
    std::int64_t hits() const { return hits_; }
    std::int64_t misses() const { return misses_; }

private:
    void unlink(std::int32_t s);
    void push_front(std::int32_t s);

    std::int32_t n_;
    double budget_;
    std::int32_t min_slots_;
    std::int32_t length_;
    std::vector<std::unique_ptr<double[]>> storage_;  // per slot, length_ doubles
    std::vector<std::int32_t> slot_of_;               // per column, -1 when absent
    std::vector<std::int32_t> key_of_;                // per slot
    std::vector<std::int32_t> prev_, next_;
    std::int32_t head_ = -1, tail_ = -1;  // most and least recently used
    std::int64_t hits_ = 0, misses_ = 0;
};

}  // namespace boxdescent

#endif
