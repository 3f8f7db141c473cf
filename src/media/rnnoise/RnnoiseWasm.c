#include "RnnoiseWasm.h"

#include "rnnoise_wasm.h"
#include "wasm-rt-impl.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#if WASM_RT_MEMCHECK_SIGNAL_HANDLER
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#endif

#define WASM_PAGE 65536u

/* The import side: the memory lives in the module instance. */
struct Z_a_instance_t {
    Z_rnnoise_instance_t* module;
};

struct tessary_rnnoise {
    Z_rnnoise_instance_t module;
    struct Z_a_instance_t imports;
    u32 state;
    u32 frame;
    int broken;
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_module_ready;

/* The module's entry points, from one of the copies of its code built here:
 * the plain one or, where the processor has AVX2 and FMA, the one built for
 * them (the same code and the same output, in less time). Chosen with the
 * module's set-up, under g_lock. */
typedef struct {
    void (*init_module)(void);
    void (*instantiate)(Z_rnnoise_instance_t*, struct Z_a_instance_t*);
    void (*free)(Z_rnnoise_instance_t*);
    void (*ctors)(Z_rnnoise_instance_t*);
    u32 (*create)(Z_rnnoise_instance_t*, u32);
    u32 (*malloc)(Z_rnnoise_instance_t*, u32);
    void (*destroy)(Z_rnnoise_instance_t*, u32);
    f32 (*process)(Z_rnnoise_instance_t*, u32, u32, u32);
} module_code;

static const module_code g_plain = {
    Z_rnnoise_init_module, Z_rnnoise_instantiate, Z_rnnoise_free, Z_rnnoiseZ_d,
    Z_rnnoiseZ_f,          Z_rnnoiseZ_g,          Z_rnnoiseZ_h,   Z_rnnoiseZ_j,
};

#if TESSARY_RNNOISE_AVX2
void Z_rnnoise_avx2_init_module(void);
void Z_rnnoise_avx2_instantiate(Z_rnnoise_instance_t*, struct Z_a_instance_t*);
void Z_rnnoise_avx2_free(Z_rnnoise_instance_t*);
void Z_rnnoise_avx2Z_d(Z_rnnoise_instance_t*);
u32 Z_rnnoise_avx2Z_f(Z_rnnoise_instance_t*, u32);
u32 Z_rnnoise_avx2Z_g(Z_rnnoise_instance_t*, u32);
void Z_rnnoise_avx2Z_h(Z_rnnoise_instance_t*, u32);
f32 Z_rnnoise_avx2Z_j(Z_rnnoise_instance_t*, u32, u32, u32);

static const module_code g_avx2 = {
    Z_rnnoise_avx2_init_module, Z_rnnoise_avx2_instantiate, Z_rnnoise_avx2_free, Z_rnnoise_avx2Z_d,
    Z_rnnoise_avx2Z_f,          Z_rnnoise_avx2Z_g,          Z_rnnoise_avx2Z_h,   Z_rnnoise_avx2Z_j,
};
#endif

static const module_code* pick_code(void)
{
#if TESSARY_RNNOISE_AVX2
#ifdef TESSARY_TEST_SEAMS
    /* Tests run the plain copy on machines with AVX2 too. */
    if (getenv("TESSARY_NO_AVX2"))
        return &g_plain;
#endif
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi")
        && __builtin_cpu_supports("bmi2"))
        return &g_avx2;
#endif
    return &g_plain;
}

static const module_code* g_code = &g_plain;

#if WASM_RT_MEMCHECK_SIGNAL_HANDLER
/* Guard pages instead of a bounds check on every load and store: the runtime
 * reserves 8 GiB per instance and makes only the module's pages accessible, so
 * any address the module can form lands in the reservation. A fault there,
 * on the thread running the module, is the module's out-of-bounds trap; any
 * other fault goes to whatever handled SIGSEGV before (or ends the process as
 * it would have). Stack exhaustion is still caught by counting call depth. */
#define GUARD_RESERVATION 0x200000000ull

static struct sigaction g_previous_segv;
static __thread const wasm_rt_memory_t* t_running;

static void on_segv(int sig, siginfo_t* info, void* context)
{
    const wasm_rt_memory_t* memory = t_running;
    const uintptr_t address = (uintptr_t)info->si_addr;
    if (memory && address >= (uintptr_t)memory->data && address - (uintptr_t)memory->data < GUARD_RESERVATION) {
        t_running = NULL;
        /* The landing pad does not restore the signal mask (see MODULE_TRY),
         * and leaving the handler by a jump keeps SIGSEGV blocked: unblock it
         * here, or this thread's next fault would end the process. */
        sigset_t segv;
        sigemptyset(&segv);
        sigaddset(&segv, SIGSEGV);
        pthread_sigmask(SIG_UNBLOCK, &segv, NULL);
        wasm_rt_trap(WASM_RT_TRAP_OOB); /* back to the call's landing pad */
    }
    if (g_previous_segv.sa_flags & SA_SIGINFO) {
        g_previous_segv.sa_sigaction(sig, info, context);
    } else if (g_previous_segv.sa_handler != SIG_DFL && g_previous_segv.sa_handler != SIG_IGN) {
        g_previous_segv.sa_handler(sig);
    } else {
        /* The faulting instruction runs again and gets the default action. */
        signal(SIGSEGV, SIG_DFL);
    }
}

/* Caller holds g_lock. */
static int guard_pages_ready(void)
{
    static int installed;
    if (!installed) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = on_segv;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGSEGV, &action, &g_previous_segv) != 0)
            return 0;
        installed = 1;
    }
    /* The runtime aborts when it cannot reserve; find out first (an address
     * space limit may forbid it). */
    void* probe = mmap(NULL, GUARD_RESERVATION, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return 0;
    munmap(probe, GUARD_RESERVATION);
    return 1;
}

/* The runtime unmaps only the accessible part of the reservation. */
static void free_module(tessary_rnnoise* d)
{
    uint8_t* data = d->module.w2c_c.data;
    const uint64_t size = d->module.w2c_c.size;
    g_code->free(&d->module);
    if (data && size < GUARD_RESERVATION)
        munmap(data + size, GUARD_RESERVATION - size);
}

#define ENTER_MODULE(d) (t_running = &(d)->module.w2c_c)
#define LEAVE_MODULE() (t_running = NULL)
/* The runtime's landing pad (wasm_rt_impl_try) saves the signal mask, with
 * guard pages, so that a trap out of the SIGSEGV handler restores it: a
 * system call on every call into the module, about 1 % of a frame. on_segv
 * unblocks SIGSEGV itself instead, the only signal the trap leaves blocked
 * (the handler's mask adds nothing else), so the pad need not keep the mask. */
#define MODULE_TRY()                                                           \
    (WASM_RT_SAVE_STACK_DEPTH(), wasm_rt_set_unwind_target(&wasm_rt_jmp_buf), \
     sigsetjmp(wasm_rt_jmp_buf, 0))
#else
static int guard_pages_ready(void)
{
    return 1;
}
static void free_module(tessary_rnnoise* d)
{
    g_code->free(&d->module);
}

#define ENTER_MODULE(d) ((void)(d))
#define LEAVE_MODULE() ((void)0)
#define MODULE_TRY() wasm_rt_impl_try()
#endif

/* emscripten_resize_heap(requested bytes): 1 on success, 0 on failure. */
u32 Z_aZ_a(struct Z_a_instance_t* imports, u32 requested)
{
    wasm_rt_memory_t* memory = &imports->module->w2c_c;
    if (requested <= memory->size)
        return 1;
    u32 pages = (u32)(((u64)requested + WASM_PAGE - 1) / WASM_PAGE);
    if (pages > memory->max_pages)
        return 0;
    return wasm_rt_grow_memory(memory, pages - memory->pages) == (u32)-1 ? 0 : 1;
}

/* emscripten_memcpy_big(dest, src, count) inside the module's memory. */
void Z_aZ_b(struct Z_a_instance_t* imports, u32 dest, u32 src, u32 count)
{
    wasm_rt_memory_t* memory = &imports->module->w2c_c;
    if ((u64)dest + count > memory->size || (u64)src + count > memory->size)
        wasm_rt_trap(WASM_RT_TRAP_OOB);
    memmove(memory->data + dest, memory->data + src, count);
}

/* Each call into the module gets its own landing pad: a trap returns its code
 * here, inside C, so no longjmp ever crosses a C++ frame. The caller holds
 * g_lock (the runtime's trap state is global). */
static int run_ctors(tessary_rnnoise* d)
{
    int trap = MODULE_TRY();
    if (trap == 0) {
        ENTER_MODULE(d);
        g_code->ctors(&d->module);
    }
    LEAVE_MODULE();
    return trap;
}

static int run_create(tessary_rnnoise* d)
{
    int trap = MODULE_TRY();
    if (trap == 0) {
        ENTER_MODULE(d);
        d->state = g_code->create(&d->module, 0);
    }
    LEAVE_MODULE();
    return trap;
}

static int run_malloc_frame(tessary_rnnoise* d)
{
    int trap = MODULE_TRY();
    if (trap == 0) {
        ENTER_MODULE(d);
        d->frame = g_code->malloc(&d->module, TESSARY_RNNOISE_FRAME * sizeof(float));
    }
    LEAVE_MODULE();
    return trap;
}

static int run_process(tessary_rnnoise* d, u32 frame)
{
    int trap = MODULE_TRY();
    if (trap == 0) {
        ENTER_MODULE(d);
        (void)g_code->process(&d->module, d->state, frame, frame);
    }
    LEAVE_MODULE();
    return trap;
}

static int run_destroy(tessary_rnnoise* d)
{
    int trap = MODULE_TRY();
    if (trap == 0) {
        ENTER_MODULE(d);
        g_code->destroy(&d->module, d->state);
    }
    LEAVE_MODULE();
    return trap;
}

tessary_rnnoise* tessary_rnnoise_create(void)
{
    tessary_rnnoise* d = calloc(1, sizeof(*d));
    if (!d)
        return NULL;
    d->imports.module = &d->module;

    pthread_mutex_lock(&g_lock);
    if (!guard_pages_ready()) {
        pthread_mutex_unlock(&g_lock);
        free(d);
        return NULL;
    }
    if (!g_module_ready) {
        wasm_rt_init();
        g_code = pick_code();
        g_code->init_module();
        g_module_ready = 1;
    }
    g_code->instantiate(&d->module, &d->imports);
    if (!d->module.w2c_c.data) {
        pthread_mutex_unlock(&g_lock);
        free(d);
        return NULL;
    }
    int trap = run_ctors(d);
    if (trap == 0)
        trap = run_create(d);
    if (trap == 0)
        trap = run_malloc_frame(d);
    const int ok = trap == 0 && d->state != 0 && d->frame != 0
        && (u64)d->frame + TESSARY_RNNOISE_FRAME * sizeof(float) <= d->module.w2c_c.size;
    if (!ok) {
        free_module(d);
        pthread_mutex_unlock(&g_lock);
        free(d);
        return NULL;
    }
    pthread_mutex_unlock(&g_lock);
    return d;
}

int tessary_rnnoise_process(tessary_rnnoise* d, float* frame)
{
    if (!d)
        return -1;
    pthread_mutex_lock(&g_lock);
    if (d->broken) {
        pthread_mutex_unlock(&g_lock);
        return -1;
    }
    const size_t bytes = TESSARY_RNNOISE_FRAME * sizeof(float);
    memcpy(d->module.w2c_c.data + d->frame, frame, bytes);
    const int trap = run_process(d, d->frame);
    if (trap == 0)
        memcpy(frame, d->module.w2c_c.data + d->frame, bytes);
    else
        d->broken = 1;
    pthread_mutex_unlock(&g_lock);
    return trap;
}

int tessary_rnnoise_process_at(tessary_rnnoise* d, unsigned address)
{
    if (!d)
        return -1;
    pthread_mutex_lock(&g_lock);
    int trap = -1;
    if (!d->broken) {
        trap = run_process(d, address);
        if (trap != 0)
            d->broken = 1;
    }
    pthread_mutex_unlock(&g_lock);
    return trap;
}

void tessary_rnnoise_destroy(tessary_rnnoise* d)
{
    if (!d)
        return;
    pthread_mutex_lock(&g_lock);
    if (!d->broken) {
        (void)run_destroy(d); /* the module's memory is released below either way */
    }
    free_module(d);
    pthread_mutex_unlock(&g_lock);
    free(d);
}
