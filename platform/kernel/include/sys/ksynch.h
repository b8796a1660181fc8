/*
 * Kernel mutexes and condition variables.
 *
 * Mutexes are real locks with an owner: mutex_owned() is true only in the thread that holds
 * the mutex. A condition-variable wait releases the mutex while it sleeps and holds it again
 * on return. Deadlines are absolute, in clock ticks (ddi_get_lbolt()). The `_sig` waits end
 * early when a signal is posted to the calling user-context thread; on any other thread they
 * behave as the plain waits.
 */
#ifndef VKK_SYS_KSYNCH_H
#define VKK_SYS_KSYNCH_H

#include <sys/ddi_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  MUTEX_ADAPTIVE = 0,
  MUTEX_SPIN = 1,
  MUTEX_DRIVER = 4,
  MUTEX_DEFAULT = 6
} kmutex_type_t;
typedef enum { CV_DEFAULT = 0, CV_DRIVER = 1 } kcv_type_t;

/* `name` is for diagnosis only; `arg` (an interrupt block cookie) is accepted and unused. */
void mutex_init(kmutex_t* mp, const char* name, kmutex_type_t type, void* arg);
void mutex_destroy(kmutex_t* mp);
void mutex_enter(kmutex_t* mp);
void mutex_exit(kmutex_t* mp);
/* 1 when the mutex was free and is now held by the caller, else 0. */
int mutex_tryenter(kmutex_t* mp);
/* Non-zero when the calling thread holds the mutex. */
int mutex_owned(kmutex_t* mp);

void cv_init(kcondvar_t* cvp, const char* name, kcv_type_t type, void* arg);
void cv_destroy(kcondvar_t* cvp);
void cv_signal(kcondvar_t* cvp);
void cv_broadcast(kcondvar_t* cvp);
/* Waits with `mp` held on entry and exit. */
void cv_wait(kcondvar_t* cvp, kmutex_t* mp);
/* 0 when a signal ended the wait, else > 0. */
int cv_wait_sig(kcondvar_t* cvp, kmutex_t* mp);
/* -1 when the clock reached `timeout` (absolute ticks) first, else > 0. */
clock_t cv_timedwait(kcondvar_t* cvp, kmutex_t* mp, clock_t timeout);
/* -1 at the deadline, 0 when a signal ended the wait, else > 0. */
clock_t cv_timedwait_sig(kcondvar_t* cvp, kmutex_t* mp, clock_t timeout);

#ifdef __cplusplus
}
#endif

#endif
