/* SPDX-License-Identifier: MIT */
/* A file-to-file cruncher on the codec library's buffer calls: the input
 * is read and the output written in pieces of 64 KiB, whatever the size of
 * the file, as zstd and liblzma programs do.
 *
 *   buffer_crunch [-d] [<input> [<output>]]     none or -: standard input, output
 *
 * Crunches with BWT, or decrunches with -d; exits with 1 after a failure. */
#include <stdio.h>
#include <string.h>

#include <sorvanne.h>

static FILE *open_file(char **argv, int at, int argc, const char *mode, FILE *standard)
{
    return at < argc && strcmp(argv[at], "-") != 0 ? fopen(argv[at], mode) : standard;
}

int main(int argc, char **argv)
{
    static unsigned char from[1 << 16], to[1 << 16];
    const int decrunch = argc > 1 && strcmp(argv[1], "-d") == 0;
    FILE *in = open_file(argv, 1 + decrunch, argc, "rb", stdin);
    FILE *out = open_file(argv, 2 + decrunch, argc, "wb", stdout);
    sv_settings settings;
    sv_encoder *encoder = NULL;
    sv_decoder *decoder = NULL;
    sv_in_buffer input = {from, 0, 0};
    sv_status status = SV_OK;
    int end = 0;

    if (in == NULL || out == NULL) {
        perror("buffer_crunch");
        return 1;
    }
    sv_settings_init(&settings);
    settings.method = SV_BWT;
    if (decrunch)
        decoder = sv_decoder_new(&settings, NULL, NULL);
    else
        encoder = sv_encoder_new(&settings, NULL, NULL);
    while (status == SV_OK) {
        sv_out_buffer output = {to, sizeof to, 0};
        if (input.pos == input.size && !end) {
            input.size = fread(from, 1, sizeof from, in);
            input.pos = 0;
            end = input.size < sizeof from;
        }
        status = decrunch ? sv_decoder_stream(decoder, &input, &output, end)
                          : sv_encoder_stream(encoder, &input, &output, end);
        if (fwrite(to, 1, output.pos, out) != output.pos)
            status = SV_WRITE_FAILED;
    }
    if (ferror(in) || fflush(out) != 0)
        status = ferror(in) ? SV_READ_FAILED : SV_WRITE_FAILED;
    if (status != SV_STREAM_END)
        fprintf(stderr, "buffer_crunch: %s %s\n", sv_status_name(status),
                decrunch ? sv_decoder_error(decoder) : sv_encoder_error(encoder));
    sv_encoder_free(encoder);
    sv_decoder_free(decoder);
    return status == SV_STREAM_END ? 0 : 1;
}
