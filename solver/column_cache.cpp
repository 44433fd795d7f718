#include "column_cache.h"

#include <algorithm>
#include <cmath>

namespace boxdescent {

column_cache::column_cache(std::int32_t n, double budget, std::int32_t min_slots)
    : n_(n), budget_(budget), min_slots_(min_slots), length_(n), slot_of_(static_cast<std::size_t>(n), -1) {}

std::int32_t column_cache::slots() const {
    const double fit = std::floor(budget_ / std::max(length_, 1));
    return static_cast<std::int32_t>(std::clamp(fit, double(min_slots_), double(std::max(n_, min_slots_))));
}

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
    if (head_ != s) {
        unlink(s);
        push_front(s);
    }
    return storage_[s].get();
}

double* column_cache::insert(std::int32_t j) {
    std::int32_t s;
    if (static_cast<std::int32_t>(storage_.size()) < slots()) {
        s = static_cast<std::int32_t>(storage_.size());
        storage_.emplace_back(new double[static_cast<std::size_t>(std::max(length_, 1))]);
        key_of_.push_back(-1);
        prev_.push_back(-1);
        next_.push_back(-1);
    } else {
        s = tail_;  // the least recently used
        unlink(s);
        slot_of_[key_of_[s]] = -1;
    }
    key_of_[s] = j;
    slot_of_[j] = s;
    push_front(s);
    return storage_[s].get();
}

void column_cache::compact(const unsigned char* keep) {
    std::int32_t kept = 0;
    for (std::int32_t r = 0; r < length_; ++r) kept += keep[r] != 0;
    for (std::unique_ptr<double[]>& column : storage_) {
        std::unique_ptr<double[]> moved(new double[static_cast<std::size_t>(std::max(kept, 1))]);
        std::int32_t w = 0;
        for (std::int32_t r = 0; r < length_; ++r) {
            if (keep[r]) moved[w++] = column[r];
        }
        column = std::move(moved);
    }
    length_ = kept;
}

void column_cache::clear() {
    for (std::int32_t key : key_of_) slot_of_[key] = -1;
    storage_.clear();
    key_of_.clear();
    prev_.clear();
    next_.clear();
    head_ = tail_ = -1;
    length_ = n_;
}

}  // namespace boxdescent
