#include "RnnoiseWasm.h"

#include "rnnoise_wasm.h"
#include "wasm-rt-impl.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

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
    int trap = wasm_rt_impl_try();
    if (trap == 0)
        Z_rnnoiseZ_d(&d->module);
    return trap;
}

static int run_create(tessary_rnnoise* d)
{
    int trap = wasm_rt_impl_try();
    if (trap == 0)
        d->state = Z_rnnoiseZ_f(&d->module, 0);
    return trap;
}

static int run_malloc_frame(tessary_rnnoise* d)
{
    int trap = wasm_rt_impl_try();
    if (trap == 0)
        d->frame = Z_rnnoiseZ_g(&d->module, TESSARY_RNNOISE_FRAME * sizeof(float));
    return trap;
}

static int run_process(tessary_rnnoise* d)
{
    int trap = wasm_rt_impl_try();
    if (trap == 0)
        (void)Z_rnnoiseZ_j(&d->module, d->state, d->frame, d->frame);
    return trap;
}

static int run_destroy(tessary_rnnoise* d)
{
    int trap = wasm_rt_impl_try();
    if (trap == 0)
        Z_rnnoiseZ_h(&d->module, d->state);
    return trap;
}

tessary_rnnoise* tessary_rnnoise_create(void)
{
    tessary_rnnoise* d = calloc(1, sizeof(*d));
    if (!d)
        return NULL;
    d->imports.module = &d->module;

    pthread_mutex_lock(&g_lock);
    if (!g_module_ready) {
        wasm_rt_init();
        Z_rnnoise_init_module();
        g_module_ready = 1;
    }
    Z_rnnoise_instantiate(&d->module, &d->imports);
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
        Z_rnnoise_free(&d->module);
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
    const int trap = run_process(d);
    if (trap == 0)
        memcpy(frame, d->module.w2c_c.data + d->frame, bytes);
    else
        d->broken = 1;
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
    Z_rnnoise_free(&d->module);
    pthread_mutex_unlock(&g_lock);
    free(d);
}
