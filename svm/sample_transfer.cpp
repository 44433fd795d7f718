#include "svm/sample_transfer.h"

#include "io/portable_io.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <utility>

namespace boxdescent::svm {
namespace {

// Gives back to the system the whole pages of [begin, end), a part of a
// buffer that is never read again (its owner only frees it). Pages that the
// buffer shares with its neighbours in the heap are kept.
void release(const void* begin, const void* end) {
#if defined(_WIN32)
    // Windows has no madvise: the pages stay until the buffer is freed.
    (void)begin;
    (void)end;
#else
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#endif
}

// Releases what lies behind the rows consumed so far, about every 4 MB.
class releaser {
public:
    explicit releaser(const sparse_rows& rows) : rows_(rows) {}
    void consumed(std::size_t entries, bool last) {
        if (!last && entries - done_ < (std::size_t{1} << 19)) return;
        release(rows_.index.data(), rows_.index.data() + entries);
        release(rows_.value.data(), rows_.value.data() + entries);
        done_ = entries;
    }

private:
    const sparse_rows& rows_;
    std::size_t done_ = 0;
};

}  // namespace

void take_samples(sparse_rows&& rows, std::int64_t dims, int dense, sample_storage& out, int threads) {
    const std::size_t samples = static_cast<std::size_t>(rows.rows());
    const std::size_t stored = rows.index.size();
    out = sample_storage();
    out.view.dims = dims;
    out.view.samples = static_cast<std::int32_t>(samples);
    releaser behind(rows);
    if (dense >= 0 ? dense == 1 : stored_dense(stored, dims, samples)) {
        // Sized once and left unwritten: each row is written whole, its zeros
        // between its entries, by the thread that fills it, a round of half a
        // million entries at a time (the releaser's step: with more, the rows
        // behind would be held longer). Only the pages written so far are
        // touched, and the rows behind are released as they go.
        const std::size_t d = static_cast<std::size_t>(dims);
        const int team = std::max(1, threads);
        const std::size_t round = std::size_t{1} << 19;
        out.dense.resize(samples * d);
        double* const dense_rows = out.dense.data();
        io::prefer_huge_pages(dense_rows, samples * d * sizeof(double));
        for (std::size_t first = 0; first < samples;) {
            std::size_t last = first + 1;
            while (last < samples && rows.start[last] - rows.start[first] < round) ++last;
            // A long index: the Windows build's OpenMP runtime has the loops of signed longs only.
#pragma omp parallel for num_threads(team) schedule(static) if (team > 1)
            for (long s = static_cast<long>(first); s < static_cast<long>(last); ++s) {
                double* const x = dense_rows + static_cast<std::size_t>(s) * d;
                std::size_t next = 0;
                for (std::size_t p = rows.start[s]; p < rows.start[s + 1]; ++p) {
                    const std::size_t at = static_cast<std::size_t>(rows.index[p] - 1);
                    std::fill(x + next, x + at, 0.0);
                    x[at] = rows.value[p];
                    next = at + 1;
                }
                std::fill(x + next, x + d, 0.0);
            }
            behind.consumed(rows.start[last], last == samples);
            first = last;
        }
        out.view.dense = out.dense.data();
    } else {
        // The values and the row starts are already in the form the samples
        // take; the 1-based indices become 0-based rows.
        out.row.reserve(stored);
        for (std::size_t p = 0; p < stored; ++p) {
            out.row.push_back(static_cast<std::size_t>(rows.index[p] - 1));
            if ((p & 0xFFFF) == 0xFFFF) release(rows.index.data(), rows.index.data() + p);
        }
        out.values = std::move(rows.value);
        out.start = std::move(rows.start);
        out.view.column_start = out.start.data();
        out.view.row_index = out.row.data();
        out.view.values = out.values.data();
    }
    rows = sparse_rows();
}

}  // namespace boxdescent::svm
