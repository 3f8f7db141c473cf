#pragma once

/* rnnoise, translated from its WebAssembly build, behind a small C interface.
 * One module instance per denoiser; calls are serialised process-wide because
 * the runtime keeps its trap state in globals. */

#ifdef __cplusplus
extern "C" {
#endif

enum { TESSARY_RNNOISE_FRAME = 480 };

typedef struct tessary_rnnoise tessary_rnnoise;

/* Null when the module could not be set up. */
tessary_rnnoise* tessary_rnnoise_create(void);

/* Denoises one frame of 480 floats in 16-bit range in place. 0 on success;
 * otherwise the frame is left as it was and the instance is unusable. */
int tessary_rnnoise_process(tessary_rnnoise* denoiser, float* frame);

/* For tests: runs the frame function on the module's memory at `address`
 * rather than on the instance's frame (past the module's memory it traps).
 * The result as for tessary_rnnoise_process. */
int tessary_rnnoise_process_at(tessary_rnnoise* denoiser, unsigned address);

void tessary_rnnoise_destroy(tessary_rnnoise* denoiser);

#ifdef __cplusplus
}
#endif
