/* SPDX-License-Identifier: MIT */
/* Memory to memory through the codec library's one-shot calls: crunches a
 * buffer with each method, decrunches it again and checks that the bytes
 * came back.
 *
 *   round_trip                                  exits with 1 after a failure */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sorvanne.h>

int main(void)
{
    const char *text = "A buffer in memory, crunched and decrunched again, in memory, by each method. ";
    size_t size = 0, crunched_size = 0, restored_size = 0;
    char input[8000];
    int method, failed = 0;

    while (size + strlen(text) < sizeof input) {
        memcpy(input + size, text, strlen(text));
        size += strlen(text);
    }
    for (method = SV_STORE; method <= SV_PPM; method++) {
        sv_settings settings;
        size_t bound = sv_encode_bound(method, size);
        unsigned char *crunched = malloc(bound);
        char restored[sizeof input];
        sv_status status = SV_NO_MEMORY;

        sv_settings_init(&settings);
        settings.method = method;
        if (crunched != NULL)
            status = sv_encode_buffer(&settings, input, size, crunched, bound, &crunched_size);
        if (status == SV_OK)
            status = sv_decode_buffer(NULL, crunched, crunched_size, restored, sizeof restored, &restored_size);
        if (status != SV_OK || restored_size != size || memcmp(restored, input, size) != 0) {
            fprintf(stderr, "round_trip: %s failed: %s\n", sv_method_name(method), sv_status_name(status));
            failed = 1;
        } else {
            printf("%s: %lu bytes, %lu crunched\n", sv_method_name(method), (unsigned long)size,
                   (unsigned long)crunched_size);
        }
        free(crunched);
    }
    return failed;
}
