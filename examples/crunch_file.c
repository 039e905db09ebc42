/* SPDX-License-Identifier: MIT */
/* Crunches a file into memory and decrunches it again through the codec
 * library's C interface, then checks that the bytes came back. The file is
 * the one named as the argument, or this program's own source.
 *
 *   crunch_file [<file> [<method>]]      method: store, lzh, bwt or ppm */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sorvanne.h>

struct buffer {
    unsigned char *data;
    size_t size;
    size_t capacity;
};

/* A write callback: appends to a growing buffer. */
static int append(void *user, const void *data, size_t size)
{
    struct buffer *b = user;
    if (b->size + size > b->capacity) {
        size_t capacity = b->capacity ? b->capacity : 4096;
        while (capacity < b->size + size)
            capacity *= 2;
        unsigned char *grown = realloc(b->data, capacity);
        if (grown == NULL)
            return -1;
        b->data = grown;
        b->capacity = capacity;
    }
    memcpy(b->data + b->size, data, size);
    b->size += size;
    return 0;
}

/* A read callback for the decoder: hands out a buffer in pieces. */
struct reader {
    const struct buffer *from;
    size_t at;
};

static long read_piece(void *user, void *out, size_t capacity)
{
    struct reader *r = user;
    size_t n = r->from->size - r->at;
    if (n > capacity)
        n = capacity;
    memcpy(out, r->from->data + r->at, n);
    r->at += n;
    return (long)n;
}

static void show_message(void *user, sv_message_kind kind, const char *text)
{
    (void)user;
    if (kind == SV_MESSAGE_WARNING)
        fprintf(stderr, "WARNING : %s...\n", text);
    else if (kind == SV_MESSAGE_ERROR)
        fprintf(stderr, "ERROR : %s !\n", text);
    else
        fputs(text, stderr);
}

static int read_file(const char *path, struct buffer *out)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return -1;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (append(out, chunk, n) != 0) {
            fclose(f);
            return -1;
        }
    }
    int failed = ferror(f);
    fclose(f);
    return failed ? -1 : 0;
}

int main(int argc, char **argv)
{
    /* Without a name: this source, as the compiler was given its name. */
    const char *path = argc > 1 ? argv[1] : __FILE__;
    struct buffer input = {0}, crunched = {0}, restored = {0};
    if (read_file(path, &input) != 0) {
        fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }

    sv_settings settings;
    sv_settings_init(&settings);
    settings.method = argc > 2 ? sv_method_from_name(argv[2]) : SV_BWT;
    settings.message = show_message;
    if (settings.method < 0) {
        fprintf(stderr, "unknown method %s\n", argv[2]);
        return 1;
    }

    /* Crunch, feeding the input in pieces as a pipe would. */
    sv_encoder *encoder = sv_encoder_new(&settings, append, &crunched);
    sv_status status = SV_OK;
    for (size_t at = 0; at < input.size && status == SV_OK; at += 10000) {
        size_t piece = input.size - at < 10000 ? input.size - at : 10000;
        status = sv_encoder_write(encoder, input.data + at, piece);
    }
    if (status == SV_OK)
        status = sv_encoder_finish(encoder);
    if (status != SV_OK)
        fprintf(stderr, "crunching failed: %s\n", sv_encoder_error(encoder));
    sv_encoder_free(encoder);
    if (status != SV_OK)
        return 1;

    /* Decrunch, pulling the stream through a read callback. */
    sv_decoder *decoder = sv_decoder_new(&settings, append, &restored);
    struct reader r = {&crunched, 0};
    status = sv_decoder_run(decoder, read_piece, &r);
    if (status != SV_OK || sv_decoder_damaged_blocks(decoder) != 0)
        fprintf(stderr, "decrunching failed: %s\n", sv_decoder_error(decoder));
    sv_decoder_free(decoder);

    int same = status == SV_OK && restored.size == input.size &&
               (input.size == 0 || memcmp(restored.data, input.data, input.size) == 0);
    printf("%s: %zu bytes, %zu crunched with %s, %s (library %s)\n", path, input.size, crunched.size,
           sv_method_name(settings.method), same ? "restored" : "NOT RESTORED", sv_version());
    free(input.data);
    free(crunched.data);
    free(restored.data);
    return same ? 0 : 1;
}
