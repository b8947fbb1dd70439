// ThreadAnnotations.h: lock capability attributes checked by Clang's -Wthread-safety.
// They expand to nothing under other compilers; the kernel layer's run-time lock-order
// check (SpinLock.h) covers those builds.
#pragma once

#if defined(__clang__)
// Each macro below hands its attribute through this one, so the compiler is tested in a single
// place. Under Clang, GUARDED_BY(m) becomes __attribute__((guarded_by(m))).
#define KERNEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument is dropped during preprocessing, so an annotation costs nothing here and its
// expression is not even parsed.
#define KERNEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KERNEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KERNEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KERNEL_THREAD_ANNOTATION(guarded_by(x))
// Guards the data a pointer points to; the pointer itself needs GUARDED_BY as well if it may
// change.
#define PT_GUARDED_BY(x) KERNEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KERNEL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KERNEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KERNEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// Same attribute as REQUIRES, so the two spellings can be mixed freely: the caller holds the lock
// on entry and still holds it on return.
#define EXCLUSIVE_LOCKS_REQUIRED(...) KERNEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KERNEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KERNEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken, as in TRY_ACQUIRE(true).
#define TRY_ACQUIRE(...) KERNEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KERNEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) KERNEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KERNEL_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS KERNEL_THREAD_ANNOTATION(no_thread_safety_analysis)
