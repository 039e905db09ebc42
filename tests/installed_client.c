/* SPDX-License-Identifier: MIT */
/* The contracts of the public header, checked by a C program built against
 * the installed header and library alone (tests/install_check.sh):
 * damaged data ends in SV_DAMAGED, calls out of order in SV_WRONG_STATE,
 * the buffer calls give the callbacks' bytes with 1 byte of room and with
 * 1 MiB, and the bound holds for random, text and coded input of every
 * method.
 *
 *   installed_client <text file>          prints the failures, exits 1 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sorvanne.h>

static int failures = 0;

/* A failed check is counted and the run goes on, so one run can list several broken contracts;
   main turns the count into the exit status. The condition is evaluated once, which matters
   because many conditions are themselves the library calls under test. */
#define CHECK(condition, what)                                        \
    do {                                                              \
        if (!(condition)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, what); \
            failures++;                                               \
        }                                                             \
    } while (0)

/* A growing buffer whose `data` comes from realloc or malloc. {NULL, 0} is the empty one, and
   whoever holds it last frees `data`. */
struct bytes {
    unsigned char *data;
    size_t size;
};

/* The callback given to encoders and decoders: it returns 0 once the bytes are stored and -1 when
   memory runs out. The extra byte keeps realloc's size above 0 for empty data, so NULL means a
   failed allocation, and the old buffer is then left as it was. */
static int append(void *user, const void *data, size_t size)
{
    struct bytes *b = user;
    unsigned char *grown = realloc(b->data, b->size + size + 1);
    if (grown == NULL)
        return -1;
    b->data = grown;
    if (size > 0)
        memcpy(b->data + b->size, data, size);
    b->size += size;
    return 0;
}

/* Encodes through the callback, with one write of the whole input and then the finish. The result
   is the reference for the stream calls, and the caller frees its `data`. */
static struct bytes crunch(const struct bytes *in, int method)
{
    struct bytes out = {NULL, 0};
    sv_settings s;
    sv_encoder *e;
    sv_settings_init(&s);
    s.method = method;
    e = sv_encoder_new(&s, append, &out);
    CHECK(sv_encoder_write(e, in->data, in->size) == SV_OK, "write");
    CHECK(sv_encoder_finish(e) == SV_OK, "finish");
    sv_encoder_free(e);
    return out;
}

/* The stream calls of an encoder (decode 0) or decoder (1) over `in`, with
 * `room` bytes of room a call. */
static struct bytes stream(const struct bytes *in, int method, int decode, size_t room, sv_status *status)
{
    struct bytes out = {NULL, 0};
    unsigned char *buffer = malloc(room);
    sv_settings s;
    sv_encoder *e = NULL;
    sv_decoder *d = NULL;
    sv_in_buffer input = {in->data, in->size, 0};
    sv_settings_init(&s);
    s.method = method;
    if (decode)
        d = sv_decoder_new(&s, NULL, NULL);
    else
        e = sv_encoder_new(&s, NULL, NULL);
    /* Each pass offers an empty buffer of `room` bytes, while `input` lives outside the loop and
       keeps its position. The output is appended before the status is looked at, so bytes that
       come with the final status are kept. */
    do {
        sv_out_buffer output = {buffer, room, 0};
        *status = decode ? sv_decoder_stream(d, &input, &output, 1) : sv_encoder_stream(e, &input, &output, 1);
        append(&out, buffer, output.pos);
    } while (*status == SV_OK);
    /* One of the two is NULL here, which the free calls have to accept. */
    sv_encoder_free(e);
    sv_decoder_free(d);
    free(buffer);
    return out;
}

static int same(const struct bytes *a, const struct bytes *b)
{
    /* An empty buffer may have a NULL pointer, so memcmp is left out when the sizes are 0. */
    return a->size == b->size && (a->size == 0 || memcmp(a->data, b->data, a->size) == 0);
}

static void check_damage(const struct bytes *text)
{
    struct bytes stream_bytes = crunch(text, SV_STORE);
    struct bytes out = {NULL, 0};
    sv_decoder *d = sv_decoder_new(NULL, append, &out);
    sv_status status;
    /* Flips a single bit, which would turn 0x61 into 0x65. The block is stored, and its size must
       come out unchanged below. */
    stream_bytes.data[2579] ^= 1 << 2;
    /* The push itself succeeds: the damage is reported by the finish, with the block counted and
       its bytes still delivered. */
    CHECK(sv_decoder_write(d, stream_bytes.data, stream_bytes.size) == SV_OK, "pushing damaged data");
    CHECK(sv_decoder_finish(d) == SV_DAMAGED, "a damaged block ends in SV_DAMAGED");
    CHECK(sv_decoder_damaged_blocks(d) == 1, "one damaged block");
    CHECK(strcmp(sv_decoder_error(d), "") == 0, "no failure text for damaged blocks");
    CHECK(out.size == text->size, "the damaged block is passed on");
    sv_decoder_free(d);
    free(out.data);
    out = stream(&stream_bytes, SV_LZH, 1, 1, &status);
    CHECK(status == SV_DAMAGED, "the stream calls end in SV_DAMAGED too");
    free(out.data);
    free(stream_bytes.data);
}

static void check_misuse(void)
{
    struct bytes out = {NULL, 0};
    unsigned char room[16];
    sv_in_buffer in = {"x", 1, 0};
    sv_out_buffer to = {room, sizeof room, 0};
    sv_encoder *e = sv_encoder_new(NULL, append, &out);
    CHECK(sv_encoder_finish(e) == SV_OK, "finish");
    CHECK(sv_encoder_write(e, "x", 1) == SV_WRONG_STATE, "a write after the finish");
    CHECK(sv_encoder_finish(e) == SV_WRONG_STATE, "a second finish");
    CHECK(sv_encoder_stream(e, &in, &to, 1) == SV_WRONG_STATE, "stream calls mixed with callback calls");
    /* Finishing with no write gives 5 bytes, and the refused calls above must have added nothing
       to them. This has to be checked before the reset, whose finish writes to `out` again. */
    CHECK(out.size == 5, "one stream, the empty one");
    CHECK(sv_encoder_reset(e) == SV_OK && sv_encoder_finish(e) == SV_OK, "a reset encoder finishes again");
    sv_encoder_free(e);
    /* Nothing is compared here: these calls only have to return when given NULL. */
    sv_encoder_free(NULL);
    sv_decoder_free(NULL);
    sv_archive_close(NULL);
    sv_archive_writer_free(NULL);
    free(out.data);
}

static void check_buffers_and_bound(const struct bytes *text)
{
    struct bytes random = {malloc(300000), 300000};
    const struct bytes *inputs[3];
    struct bytes coded;
    unsigned x = 12345;
    size_t i;
    int method, k;
    /* A linear congruential generator with a fixed seed, so each run tests the same bytes. Bits 16
       to 23 are taken because the low bits of such a generator repeat after short periods. */
    for (i = 0; i < random.size; i++) {
        x = x * 1103515245u + 12345u;
        random.data[i] = (unsigned char)(x >> 16);
    }
    coded = crunch(text, SV_BWT);
    inputs[0] = text;
    inputs[1] = &random;
    inputs[2] = &coded;
    for (method = SV_STORE; method <= SV_PPM; method++) {
        for (k = 0; k < 3; k++) {
            struct bytes expected = crunch(inputs[k], method);
            size_t rooms[2] = {1, 1 << 20};
            int r;
            CHECK(expected.size <= sv_encode_bound(method, inputs[k]->size), "the bound holds");
            /* Only the text (k == 0) goes through the stream calls, with 1 byte of room and then
               with 1048576; the random and coded inputs are there for the bound. */
            for (r = 0; r < (k == 0 ? 2 : 0); r++) {
                sv_status status;
                struct bytes streamed = stream(inputs[k], method, 0, rooms[r], &status);
                struct bytes back;
                CHECK(status == SV_STREAM_END && same(&streamed, &expected), "the callbacks' bytes");
                back = stream(&streamed, method, 1, rooms[r], &status);
                CHECK(status == SV_STREAM_END && same(&back, inputs[k]), "the input back");
                free(streamed.data);
                free(back.data);
            }
            free(expected.data);
        }
    }
    free(random.data);
    free(coded.data);
}

int main(int argc, char **argv)
{
    struct bytes text = {NULL, 0};
    FILE *f = argc > 1 ? fopen(argv[1], "rb") : NULL;
    unsigned char chunk[4096];
    size_t n;
    sv_settings s;
    if (f == NULL) {
        fprintf(stderr, "installed_client <text file>\n");
        return 2;
    }
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        append(&text, chunk, n);
    fclose(f);
    CHECK(text.size > 2579, "a text longer than the damaged byte");
    CHECK(sv_version_number() == SV_VERSION_NUMBER, "the library's version is the header's");
    sv_settings_init(&s);
    /* `size` is filled in by the library, so its equality with sizeof shows that library and
       header agree on the size of the struct. */
    CHECK(s.size == sizeof s && s.threads == 1 && s.memory_limit == SV_MEMORY_LIMIT_DEFAULT, "the defaults");
    check_damage(&text);
    check_misuse();
    check_buffers_and_bound(&text);
    free(text.data);
    if (failures == 0)
        printf("every contract holds\n");
    return failures == 0 ? 0 : 1;
}
