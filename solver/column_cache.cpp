#include "solver/column_cache.h"

#include <algorithm>

namespace boxdescent {

column_cache::column_cache(std::int32_t n, std::int32_t slots)
    : n_(n),
      storage_(static_cast<std::size_t>(slots)),
      slot_of_(static_cast<std::size_t>(n), -1),
      key_of_(static_cast<std::size_t>(slots), -1),
      prev_(static_cast<std::size_t>(slots), -1),
      next_(static_cast<std::size_t>(slots), -1),
      filled_at_(static_cast<std::size_t>(slots), 0) {}

namespace {
// Compactions whose rows are kept for the columns not yet moved: beyond, all
// are moved at once (the pattern of each costs a byte per row).
constexpr std::size_t pending_compactions = 16;
}  // namespace

void column_cache::unlink(std::int32_t s) {
    if (prev_[s] >= 0)
        next_[prev_[s]] = next_[s];
    else
        head_ = next_[s];
    if (next_[s] >= 0)
        prev_[next_[s]] = prev_[s];
    else
        tail_ = prev_[s];
    prev_[s] = next_[s] = -1;
}

void column_cache::push_front(std::int32_t s) {
    prev_[s] = -1;
    next_[s] = head_;
    if (head_ >= 0) prev_[head_] = s;
    head_ = s;
    if (tail_ < 0) tail_ = s;
}

const double* column_cache::find(std::int32_t j) {
    const std::int32_t s = slot_of_[j];
    if (s < 0) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    bring_up_to_date(s);
    if (head_ != s) {
        unlink(s);
        push_front(s);
    }
    return storage_[s].get();
}

double* column_cache::insert(std::int32_t j) {
    std::int32_t s;
    if (used_ < slots()) {
        s = used_++;
        storage_[s].reset(new double[static_cast<std::size_t>(n_)]);
    } else {
        s = tail_;  // the least recently used, or a slot freed by clear()
        unlink(s);
        if (key_of_[s] >= 0) slot_of_[key_of_[s]] = -1;
    }
    key_of_[s] = j;
    slot_of_[j] = s;
    filled_at_[s] = static_cast<std::int32_t>(survivors_.size());
    push_front(s);
    return storage_[s].get();
}

void column_cache::compact(const unsigned char* keep, std::int32_t old_length) {
    // What survived of each earlier generation's rows now survives only
    // where this compaction keeps its row.
    for (std::vector<unsigned char>& rows : survivors_) {
        std::int32_t now = 0;
        for (unsigned char& alive : rows) {
            if (alive) alive = keep[now++] != 0;
        }
    }
    survivors_.emplace_back(keep, keep + old_length);
    for (unsigned char& alive : survivors_.back()) alive = alive != 0;
    if (survivors_.size() < pending_compactions) return;
    for (std::int32_t s = 0; s < used_; ++s) {
        if (key_of_[s] >= 0) bring_up_to_date(s);
    }
    survivors_.clear();
    std::fill(filled_at_.begin(), filled_at_.end(), 0);
}

void column_cache::bring_up_to_date(std::int32_t s) {
    const std::size_t g = static_cast<std::size_t>(filled_at_[s]);
    if (g == survivors_.size()) return;
    const std::vector<unsigned char>& alive = survivors_[g];
    double* column = storage_[s].get();
    // Every row copied, the position advanced only past kept ones: no branch
    // to mispredict (w <= r, so a copy never overwrites a row still to be read).
    std::size_t w = 0;
    for (std::size_t r = 0; r < alive.size(); ++r) {
        column[w] = column[r];
        w += alive[r];
    }
    filled_at_[s] = static_cast<std::int32_t>(survivors_.size());
}

void column_cache::clear() {
    for (std::int32_t s = 0; s < used_; ++s) {
        if (key_of_[s] >= 0) slot_of_[key_of_[s]] = -1;
        key_of_[s] = -1;
        prev_[s] = next_[s] = -1;
    }
    head_ = tail_ = -1;
    survivors_.clear();
    std::fill(filled_at_.begin(), filled_at_.end(), 0);
    // The slots stay allocated, free, in the list, to be taken from its tail.
    for (std::int32_t s = 0; s < used_; ++s) push_front(s);
}

}  // namespace boxdescent
