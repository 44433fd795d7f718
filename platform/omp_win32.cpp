// OpenMP's runtime entry points, as GCC's code for the parallel regions of
// the solver calls them, on Win32 threads. mingw-w64's static libgomp was
// built against msvcrt.dll and winpthreads: linked into a module for the
// universal CRT or msvcr120 it either imports msvcrt.dll as a second C runtime
// or does not link at all, and its DLL is a GCC runtime MATLAB cannot find.
// The regions use parallel (with num_threads), static loops (compiled inline)
// and dynamic loops ending in a barrier; that is what this provides (a
// construct it lacks fails the link, it is never run wrongly). The results never depend on
// the team's size, so a region that cannot get a team (one already running,
// or one nested inside another) runs on the calling thread alone.
//
// Workers are kept between regions and leave after a second without work.
// Each holds a reference to the module it runs in, so that MATLAB's clear
// cannot unmap the code a parked worker waits in; the last one to leave
// hands the module back with FreeLibraryAndExitThread.
#include <windows.h>

#include <new>

namespace {

// One parallel region's team and its loops' shared state.
struct team {
    void (*fn)(void*) = nullptr;
    void* data = nullptr;
    unsigned size = 1;
    // Dynamic loop: the work share every thread of the team is in.
    SRWLOCK loop_lock = SRWLOCK_INIT;
    unsigned loop_generation = 0;
    long next = 0, end = 0, incr = 1, chunk = 1;
    // Barrier.
    SRWLOCK barrier_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE barrier_turn = CONDITION_VARIABLE_INIT;
    unsigned arrived = 0, barrier_generation = 0;
};

struct member {
    team* t = nullptr;
    unsigned id = 0;
    unsigned loops = 0;  // dynamic loops this thread has started in this region
};

// The calling thread's place in a team, in a Win32 TLS slot: C++'s
// thread_local would bring winpthreads, which does not link against the
// universal CRT. The slot is taken when the module loads.
const DWORD member_slot = TlsAlloc();
struct slot_release {
    ~slot_release() { TlsFree(member_slot); }
} release_slot_on_unload;

member* self() { return static_cast<member*>(TlsGetValue(member_slot)); }

struct pool_state {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE finished = CONDITION_VARIABLE_INIT;
    unsigned workers = 0;       // live worker threads
    bool busy = false;          // a region is running on the pool
    unsigned long long job = 0;  // increases with every region
    team* current = nullptr;
    unsigned next_id = 0;  // the next member number a worker takes
    unsigned done = 0;     // workers of the current region that have finished
};
pool_state pool;

constexpr DWORD idle_milliseconds = 1000;

void run_as(team* t, unsigned id) {
    member* const outer = self();
    member me{t, id, 0};
    TlsSetValue(member_slot, &me);
    t->fn(t->data);
    TlsSetValue(member_slot, outer);
}

// What a new worker starts from: its reference to the module, and the last
// region it need not join (it is made before the region that needs it begins).
struct worker_start {
    HMODULE module;
    unsigned long long seen;
};

DWORD WINAPI worker_main(void* argument) {
    const worker_start start = *static_cast<worker_start*>(argument);
    delete static_cast<worker_start*>(argument);
    const HMODULE module = start.module;
    unsigned long long seen = start.seen;
    AcquireSRWLockExclusive(&pool.lock);
    for (;;) {
        while (pool.job == seen) {
            if (!SleepConditionVariableSRW(&pool.work, &pool.lock, idle_milliseconds, 0) && pool.job == seen) {
                --pool.workers;
                ReleaseSRWLockExclusive(&pool.lock);
                FreeLibraryAndExitThread(module, 0);
            }
        }
        seen = pool.job;
        team* const t = pool.current;
        const unsigned id = pool.next_id++;
        if (t == nullptr || id >= t->size) continue;  // not needed for this one
        ReleaseSRWLockExclusive(&pool.lock);
        run_as(t, id);
        AcquireSRWLockExclusive(&pool.lock);
        if (++pool.done == t->size - 1) WakeAllConditionVariable(&pool.finished);
    }
}

// Workers until there are `count`; fewer if threads cannot be made.
void grow(unsigned count) {
    while (pool.workers < count) {
        HMODULE module = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&worker_main),
                                &module)) {
            return;
        }
        auto* start = new (std::nothrow) worker_start{module, pool.job};
        HANDLE thread = start == nullptr ? nullptr : CreateThread(nullptr, 0, &worker_main, start, 0, nullptr);
        if (thread == nullptr) {
            delete start;
            FreeLibrary(module);
            return;
        }
        CloseHandle(thread);
        ++pool.workers;
    }
}

unsigned processors() {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n == 0 ? 1 : n;
}

void barrier(team* t) {
    if (t->size <= 1) return;
    AcquireSRWLockExclusive(&t->barrier_lock);
    const unsigned generation = t->barrier_generation;
    if (++t->arrived == t->size) {
        t->arrived = 0;
        ++t->barrier_generation;
        WakeAllConditionVariable(&t->barrier_turn);
    } else {
        while (t->barrier_generation == generation) SleepConditionVariableSRW(&t->barrier_turn, &t->barrier_lock, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&t->barrier_lock);
}

// The next chunk of the current dynamic loop, [*istart, *iend).
bool next_chunk(team* t, long* istart, long* iend) {
    AcquireSRWLockExclusive(&t->loop_lock);
    const long start = t->next;
    bool more = t->incr > 0 ? start < t->end : start > t->end;
    if (more) {
        const long long step = static_cast<long long>(t->chunk) * t->incr;
        long long stop = static_cast<long long>(start) + step;
        if (t->incr > 0 ? stop > t->end : stop < t->end) stop = t->end;
        t->next = static_cast<long>(stop);
        *istart = start;
        *iend = static_cast<long>(stop);
    }
    ReleaseSRWLockExclusive(&t->loop_lock);
    return more;
}

}  // namespace

extern "C" {

int omp_get_thread_num(void) { return self() == nullptr ? 0 : static_cast<int>(self()->id); }
int omp_get_num_threads(void) { return self() == nullptr ? 1 : static_cast<int>(self()->t->size); }
int omp_get_max_threads(void) { return static_cast<int>(processors()); }
int omp_get_num_procs(void) { return static_cast<int>(processors()); }
int omp_in_parallel(void) { return self() != nullptr && self()->t->size > 1; }

void GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads, unsigned /*flags*/) {
    unsigned size = num_threads == 0 ? processors() : num_threads;
    team t;
    t.fn = fn;
    t.data = data;
    if (size > 1 && self() == nullptr) {
        AcquireSRWLockExclusive(&pool.lock);
        if (!pool.busy) {
            grow(size - 1);
            if (pool.workers < size - 1) size = pool.workers + 1;
            t.size = size;
            if (size > 1) {
                pool.busy = true;
                pool.current = &t;
                pool.next_id = 1;
                pool.done = 0;
                ++pool.job;
                WakeAllConditionVariable(&pool.work);
            }
        }
        ReleaseSRWLockExclusive(&pool.lock);
    }
    run_as(&t, 0);
    if (t.size > 1) {
        AcquireSRWLockExclusive(&pool.lock);
        while (pool.done < t.size - 1) SleepConditionVariableSRW(&pool.finished, &pool.lock, INFINITE, 0);
        pool.current = nullptr;
        pool.busy = false;
        ReleaseSRWLockExclusive(&pool.lock);
    }
}

bool GOMP_loop_nonmonotonic_dynamic_start(long start, long end, long incr, long chunk, long* istart, long* iend) {
    member* const me = self();
    team* const t = me == nullptr ? nullptr : me->t;
    if (t == nullptr || t->size <= 1) {
        // Alone: the whole range as one chunk (the next call has nothing left).
        if (incr > 0 ? start >= end : start <= end) return false;
        *istart = start;
        *iend = end;
        return true;
    }
    ++me->loops;
    AcquireSRWLockExclusive(&t->loop_lock);
    if (t->loop_generation != me->loops) {  // the first thread here sets the loop up
        t->loop_generation = me->loops;
        t->next = start;
        t->end = end;
        t->incr = incr;
        t->chunk = chunk < 1 ? 1 : chunk;
    }
    ReleaseSRWLockExclusive(&t->loop_lock);
    return next_chunk(t, istart, iend);
}

bool GOMP_loop_nonmonotonic_dynamic_next(long* istart, long* iend) {
    member* const me = self();
    if (me == nullptr || me->t->size <= 1) return false;
    return next_chunk(me->t, istart, iend);
}

void GOMP_loop_end(void) {
    if (self() != nullptr) barrier(self()->t);
}

void GOMP_barrier(void) {
    if (self() != nullptr) barrier(self()->t);
}

}  // extern "C"
