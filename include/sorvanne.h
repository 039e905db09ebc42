/* SPDX-License-Identifier: MIT */
/* sorvanne.h: the Sorvanne codec library, the one public header.
 *
 * Four methods code blocks of bytes: STORE (the bytes as they are), LZH
 * (LZ77 and Huffman blocks), BWT (block sorting, move-to-front, zero runs
 * and Huffman blocks) and PPM (an order-N context model with an arithmetic
 * coder), each optionally behind a delta filter; levels trade time for size
 * within the format (sv_settings.level). Two containers
 * hold the coded blocks:
 *   - the crunched stream ("SCr"), one input of any length in blocks of at
 *     most 2 MiB: sv_encoder and sv_decoder, and the one-shot
 *     sv_encode_buffer and sv_decode_buffer;
 *   - the archive ("SAr0"), many named members, each one block:
 *     sv_member_encode, sv_archive_reader and sv_archive_writer.
 * The formats are defined bit for bit: the same input and settings give the
 * same bytes, whatever the number of threads and whichever way the bytes
 * are handed over.
 *
 * Conventions
 *   - Every function that can fail returns an sv_status; the text of a
 *     failure is kept by the object that failed (sv_..._error) until it is
 *     freed or reset. Nothing in the library ends the process or prints
 *     anything: warnings, error lines and verbose figures go to the message
 *     callback of the settings.
 *   - Callbacks are called on the thread that called the library function,
 *     never after it has returned.
 *   - All input is untrusted: damaged or hostile data ends in SV_DAMAGED
 *     (or SV_MEMORY_LIMIT), never in a crash, and the work and memory are
 *     bounded by the input, the lengths it claims and the memory limit.
 *   - Objects are independent: different objects may be used on different
 *     threads at once; one object is used by one thread at a time.
 *   - A null settings pointer means the defaults (sv_settings_init). A null
 *     object makes a function return SV_BAD_ARGUMENT (or 0, "" or null for
 *     the queries); freeing or closing a null object does nothing.
 *   - Calls out of order return SV_WRONG_STATE and change nothing.
 *   - The structs sv_settings and sv_member start with their own size, set
 *     by sv_settings_init and sv_member_init: every function that takes one
 *     checks it (SV_BAD_ARGUMENT for a size this library does not know), so
 *     that later versions can add fields at the end (docs/ABI.md).
 *
 * Minimal use, crunching from one callback to another:
 *   sv_settings s;  sv_settings_init(&s);  s.method = SV_BWT;
 *   sv_encoder *e = sv_encoder_new(&s, write_fn, out);
 *   while (more) sv_encoder_write(e, data, size);
 *   sv_encoder_finish(e);  sv_encoder_free(e);
 * or from memory to memory:
 *   size_t size;  char *out = malloc(sv_encode_bound(SV_BWT, n));
 *   sv_encode_buffer(&s, in, n, out, sv_encode_bound(SV_BWT, n), &size);
 */
#ifndef SORVANNE_H
#define SORVANNE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own build exports these functions, and nothing else. */
#if defined(SORVANNE_BUILDING) && defined(__GNUC__)
#define SV_API __attribute__((visibility("default")))
#else
#define SV_API
#endif

/* ---- Version ----
 * The version of this header; sv_version and sv_version_number give the
 * library's, which may be a later one of the same major version. */

#define SV_VERSION_MAJOR 1
#define SV_VERSION_MINOR 0
#define SV_VERSION_PATCH 0
#define SV_VERSION_NUMBER (SV_VERSION_MAJOR * 10000 + SV_VERSION_MINOR * 100 + SV_VERSION_PATCH)

/* The library's version, "MAJOR.MINOR.PATCH", and as SV_VERSION_NUMBER
 * counts it. */
SV_API const char *sv_version(void);
SV_API unsigned sv_version_number(void);

/* ---- Statuses ---- */

typedef enum sv_status {
    SV_OK = 0,
    SV_DAMAGED = 1,       /* the input is damaged or not in the format */
    SV_NO_MEMORY = 2,     /* the heap refused */
    SV_MEMORY_LIMIT = 3,  /* the memory limit of the settings would be passed */
    SV_TOO_LARGE = 4,     /* a size the format or the method cannot hold, or
                             output that does not fit the caller's buffer */
    SV_BAD_ARGUMENT = 5,  /* settings or arguments out of their range */
    SV_READ_FAILED = 6,   /* a read callback reported an error */
    SV_WRITE_FAILED = 7,  /* a write callback reported an error */
    SV_WRONG_STATE = 8,   /* a call out of order: nothing was done */
    SV_STREAM_END = 9     /* no failure: the stream calls' last word, once the
                             stream is complete and all its bytes given out */
} sv_status;

/* The name of a status ("SV_DAMAGED"), or null for none. */
SV_API const char *sv_status_name(sv_status status);

/* ---- Callbacks ---- */

typedef enum sv_message_kind {
    SV_MESSAGE_WARNING = 0, /* shown as "WARNING : <text>...\n" by the programs */
    SV_MESSAGE_ERROR = 1,   /* shown as "ERROR : <text> !\n": a damaged block, goes on */
    SV_MESSAGE_VERBOSE = 2  /* shown exactly as given (line ends and backspaces included) */
} sv_message_kind;

/* Receives one message; `text` lives only during the call. */
typedef void (*sv_message_fn)(void *user, sv_message_kind kind, const char *text);

/* Takes `size` bytes; returns 0 when they were all written, anything else
 * for a failure (which the caller then reports as SV_WRITE_FAILED). */
typedef int (*sv_write_fn)(void *user, const void *data, size_t size);

/* Places up to `capacity` bytes at `buffer`: returns the number placed, 0
 * at the end of the input, or -1 after a read error. */
typedef long (*sv_read_fn)(void *user, void *buffer, size_t capacity);

/* Places the `size` bytes at `offset` of a file at `buffer`: returns the
 * number placed (fewer only at the end of the file), or -1 after an error. */
typedef long (*sv_read_at_fn)(void *user, uint64_t offset, void *buffer, size_t size);

/* ---- Settings ---- */

enum { SV_STORE = 0, SV_LZH = 1, SV_BWT = 2, SV_PPM = 3 };

/* Levels trade time for size within the format: every level writes streams
 * and archives that every decoder of the format reads. SV_LEVEL_DEFAULT
 * writes the bytes the format has always been written with. */
enum { SV_LEVEL_MIN = 1, SV_LEVEL_DEFAULT = 3, SV_LEVEL_MAX = 9 };

/* The memory limit sv_settings_init gives: enough for every method at every
 * order to code and decode a crunched stream on one thread (PPM at its
 * highest orders takes the most, about 650 MiB for a block of random
 * bytes), and a bound for hostile input. An archive member is one block of
 * a whole file, whose coder takes memory in proportion to the file: large
 * members may need a larger limit. */
#define SV_MEMORY_LIMIT_DEFAULT ((uint64_t)1 << 30)

typedef struct sv_settings {
    size_t size;           /* sizeof(sv_settings): set by sv_settings_init */
    int method;            /* SV_STORE, SV_LZH (default), SV_BWT or SV_PPM */
    int order;             /* PPM context order, 0..15 (others clamped), or -1
                              (default): the level's choice, order 3 up to
                              level 5, from level 6 on the order that codes a
                              sample of the data smallest (chosen on a
                              stream's first block, on each archive member) */
    int delta;             /* delta filter distance: 0 none (default), -1 the
                              level's guess: none up to level 3, from level 4
                              on the distance that codes a sample of the data
                              smallest, or none when no distance helps (made
                              on a stream's first block, an archive's first
                              member); up to 7 in a stream, 255 in an
                              archive; STORE ignores it */
    int merge_blocks;      /* LZH and BWT merge Huffman blocks while that saves bits */
    int verbose;           /* 2: per-block figures; 3: the merge trace */
    uint64_t memory_limit; /* bytes all working memory of one object may take;
                              0 none; default SV_MEMORY_LIMIT_DEFAULT */
    int threads;           /* 1 (default): the calling thread only; 0: one per core */
    sv_message_fn message; /* null: messages are dropped */
    void *message_user;
    int level;             /* SV_LEVEL_MIN..SV_LEVEL_MAX (default SV_LEVEL_DEFAULT) */
} sv_settings;

/* The defaults above, for a struct of `size` bytes: use the macro, which
 * passes the size of the caller's struct. */
SV_API void sv_settings_init_size(sv_settings *settings, size_t size);
#define sv_settings_init(settings) sv_settings_init_size((settings), sizeof(sv_settings))

/* The id of a method name, in any mix of upper and lower case ("lzh",
 * "PPM"); -1 for none. The name of an id ("LZH"), or null. */
SV_API int sv_method_from_name(const char *name);
SV_API const char *sv_method_name(int method);

/* ---- Crunched stream: encoder ----
 * Takes the input in pieces of any size and writes the stream as blocks
 * fill, either through a write callback (sv_encoder_write and
 * sv_encoder_finish) or into the caller's buffers (sv_encoder_stream): the
 * same bytes both ways, however the input is cut. */

typedef struct sv_encoder sv_encoder;

/* With a write function, the encoder takes sv_encoder_write and
 * sv_encoder_finish; with a null one, sv_encoder_stream; the other calls
 * are SV_WRONG_STATE. Null when the heap refuses. Settings out of range
 * fail the first call with SV_BAD_ARGUMENT. The settings are copied. */
SV_API sv_encoder *sv_encoder_new(const sv_settings *settings, sv_write_fn write, void *user);
SV_API sv_status sv_encoder_write(sv_encoder *encoder, const void *data, size_t size);
/* Codes what is left and ends the stream; once, after the last write. */
SV_API sv_status sv_encoder_finish(sv_encoder *encoder);
/* The input bytes whose blocks have been coded and written: what a
 * progress figure counts. Read it in the write callback or between calls. */
SV_API uint64_t sv_encoder_done(const sv_encoder *encoder);
/* The text of the failure; "" while there is none. */
SV_API const char *sv_encoder_error(const sv_encoder *encoder);
/* Back to the state sv_encoder_new left it in, for the next stream, with
 * the same settings and write function; a failure is forgotten. */
SV_API sv_status sv_encoder_reset(sv_encoder *encoder);
SV_API void sv_encoder_free(sv_encoder *encoder);

/* ---- Crunched stream: decoder ----
 * Passes on each block once it is decoded, whether its checksum matched or
 * not (a mismatch, or data that ends short of the block's length, is
 * reported as an SV_MESSAGE_ERROR and counted as a damaged block: what can
 * be recovered is recovered). The input comes
 *   - pushed: sv_decoder_write and sv_decoder_finish (a block is decoded
 *     once its data has arrived, so the input of one block is held in
 *     memory, within the memory limit), or
 *   - pulled: sv_decoder_read_header and sv_decoder_run, or
 *   - with the output, through the caller's buffers: sv_decoder_stream.
 * The first two write through a write callback. Bytes after the stream's
 * end bit are ignored, unless concatenated streams are asked for (below).
 *
 * Damage: when any block was damaged, the call that ends the run
 * (sv_decoder_finish, sv_decoder_run, or sv_decoder_stream instead of
 * SV_STREAM_END) returns SV_DAMAGED once everything recovered was passed
 * on, and sv_decoder_error is "" (the stream was read to its end; each
 * damaged block was described in an SV_MESSAGE_ERROR). A stream that
 * cannot be read to its end (cut short, not a stream, data no encoder
 * makes) ends the run at once, also with SV_DAMAGED, and its text. */

typedef struct sv_decoder sv_decoder;

/* With a write function, the decoder takes pushed or pulled input (the
 * first call decides which; the other calls are then SV_WRONG_STATE); with
 * a null one, sv_decoder_stream only. */
SV_API sv_decoder *sv_decoder_new(const sv_settings *settings, sv_write_fn write, void *user);
/* Push: `size` more bytes of the stream. */
SV_API sv_status sv_decoder_write(sv_decoder *decoder, const void *data, size_t size);
/* Push: the input is complete; SV_DAMAGED when the stream ended early or a
 * block was damaged. Once. */
SV_API sv_status sv_decoder_finish(sv_decoder *decoder);
/* Pull: reads the 4-byte header through `read` and checks it, so that a
 * caller can tell a crunched stream before it prepares the output; optional
 * before sv_decoder_run, which then goes on after it. SV_DAMAGED for "Not
 * an SCr file" or "Unknown algorithm %d". */
SV_API sv_status sv_decoder_read_header(sv_decoder *decoder, sv_read_fn read, void *user);
/* Pull: reads the (rest of the) stream through `read` and decodes it. Once. */
SV_API sv_status sv_decoder_run(sv_decoder *decoder, sv_read_fn read, void *user);
/* The method the stream's header names, or -1 before it was read. */
SV_API int sv_decoder_method(const sv_decoder *decoder);
/* The bytes of the stream, header included, up to the end of the last
 * block passed on: what a progress figure counts, and, once the stream has
 * ended, its length. Read it in the write callback or between calls. */
SV_API uint64_t sv_decoder_done(const sv_decoder *decoder);
/* Concatenated streams (a file made by `cat a.scr b.scr`): with `on` set,
 * before any input (else SV_WRONG_STATE), a stream whose header follows the
 * byte that holds the last one's end bit is decoded too, its bytes passed
 * on after the last one's, and so on; any other bytes after the end are
 * read to the end of the input and counted, not decoded
 * (sv_decoder_trailing). The stream format is unchanged: each stream stays
 * whole. Off by default. */
SV_API sv_status sv_decoder_set_concatenated(sv_decoder *decoder, int on);
/* The bytes after the last stream that were no stream (0 when none, or
 * when concatenated streams were not asked for): known once the input is
 * complete. */
SV_API uint64_t sv_decoder_trailing(const sv_decoder *decoder);
/* Blocks reported as damaged so far. */
SV_API uint64_t sv_decoder_damaged_blocks(const sv_decoder *decoder);
SV_API const char *sv_decoder_error(const sv_decoder *decoder);
/* Back to the state sv_decoder_new left it in, for the next stream, with
 * the same settings, write function and concatenated choice. */
SV_API sv_status sv_decoder_reset(sv_decoder *decoder);
SV_API void sv_decoder_free(sv_decoder *decoder);

/* ---- Crunched stream: the caller's buffers ----
 * Input and output in buffers the caller owns: each call takes input
 * from in->src + in->pos and places output at out->dst + out->pos, moving
 * both positions on, and returns when the output buffer is full or the
 * input used up (and nothing more can be done without more). Output the
 * buffer had no room for is held inside (a block at most: one coded block,
 * or one decoded block of up to 2 MiB; on several threads, also the
 * encoder's blocks coded meanwhile) and given out first by the next call,
 * before any more input is taken; it counts against the memory limit. The
 * decoder holds the input of the block it decodes, as pushed input (up to
 * twice what the block takes). A buffer of any size works, down to 1
 * byte. */

typedef struct sv_in_buffer {
    const void *src;
    size_t size;
    size_t pos; /* 0..size: the bytes before it were taken */
} sv_in_buffer;

typedef struct sv_out_buffer {
    void *dst;
    size_t size;
    size_t pos; /* 0..size: the bytes before it were written */
} sv_out_buffer;

/* `end` set: no input comes after what `in` holds now; once set, it stays
 * set in every later call (else SV_WRONG_STATE). SV_OK: call again, with
 * more input or more room. SV_STREAM_END (with `end` set): the stream is
 * complete and all of it is in the caller's buffers; further calls without
 * input say so again. Any other status ends the stream; the same holds for
 * it. */
SV_API sv_status sv_encoder_stream(sv_encoder *encoder, sv_in_buffer *in, sv_out_buffer *out, int end);

/* SV_OK: call again, with more input or more room. SV_STREAM_END: the
 * stream is complete (with concatenated streams, the last of them, which
 * `end` tells) and all of its bytes are in the caller's buffers. Input past
 * a stream's end may have been taken, and is ignored as pushed input is
 * (sv_decoder_done tells where the stream ended). SV_DAMAGED in its place
 * after damaged blocks (see above), or when `end` comes before the stream's
 * end. The blocks are decoded on the calling thread. */
SV_API sv_status sv_decoder_stream(sv_decoder *decoder, sv_in_buffer *in, sv_out_buffer *out, int end);

/* ---- Crunched stream: one shot ---- */

/* The most bytes the stream of `size` bytes of input can take with
 * `method`, whatever the data, level, order, delta and merging: the
 * format's worst case as the coders are built (each Huffman table, and for
 * PPM each context step, at its costliest; real data takes far less:
 * random bytes about size + 5% with LZH, + 21% with BWT, + 12% with PPM,
 * while the bound is about 1.6, 2 and 29 times size). SIZE_MAX when the
 * bound does not fit a size_t, 0 for an unknown method. */
SV_API size_t sv_encode_bound(int method, size_t size);

/* Crunches the `size` bytes at `data` into `out`, which has room for
 * `capacity` bytes; *written (may be null) receives the stream's length.
 * The bytes sv_encoder_write would write. SV_TOO_LARGE when the stream
 * does not fit `capacity` (sv_encode_bound always fits). */
SV_API sv_status sv_encode_buffer(const sv_settings *settings, const void *data, size_t size, void *out,
                                  size_t capacity, size_t *written);

/* Decrunches the stream of `size` bytes at `data` into `out`, which has
 * room for `capacity` bytes; *written (may be null) receives the number of
 * bytes placed. Bytes after the stream's end are ignored. SV_DAMAGED after
 * placing what was recovered (see the decoder), SV_TOO_LARGE when the
 * output does not fit `capacity`. The stream does not say how long its
 * output is: to decode output of unknown length, use sv_decoder_stream. */
SV_API sv_status sv_decode_buffer(const sv_settings *settings, const void *data, size_t size, void *out,
                                  size_t capacity, size_t *written);

/* ---- Archive members ----
 * A member is one block holding a whole file: the method data of all of it
 * behind a header with its name, sizes, method, delta distance and
 * checksum. */

typedef struct sv_member {
    size_t size;          /* sizeof(sv_member): set by sv_member_init; the
                             library fills no more of a struct than its size */
    uint64_t offset;      /* where its header starts in the archive */
    uint32_t header_size; /* 22 + name_size; 0 while an add is unfinished */
    uint32_t arc_size;    /* bytes of coded data after the header */
    const char *name;     /* the stored name: name_size bytes, which may hold
                             zero bytes (not terminated; lives with its reader) */
    uint32_t name_size;
    uint32_t file_size;   /* bytes of the file */
    int method;
    int delta;
    uint32_t crc;         /* Adler-32 of the file's bytes */
} sv_member;

/* An empty member (every field 0 but the size), for a struct of `size`
 * bytes: use the macro. Every sv_member the caller passes must have been
 * made so; the library's own, passed to callbacks, are. */
SV_API void sv_member_init_size(sv_member *member, size_t size);
#define sv_member_init(member) sv_member_init_size((member), sizeof(sv_member))

/* Codes `size` bytes as a member's data (method and delta of `settings`,
 * the delta limited to 255), byte-aligned, through `write`. Fills *member
 * (may be null) with arc_size, file_size, method, delta and crc (not the
 * name). BWT takes up to 32 MiB: a larger file is coded with LZH, and
 * member->method says so (the same holds for sv_archive_add and
 * sv_archive_add_all). Works on its own thread's memory only; SV_TOO_LARGE
 * for a file the fields cannot hold (2 GiB and more). */
SV_API sv_status sv_member_encode(const sv_settings *settings, const void *data, size_t size, sv_write_fn write,
                                  void *user, sv_member *member);

/* Decodes a member's coded data, the `size` bytes at `data` (as
 * sv_member_encode wrote them), for the member whose file_size, method,
 * delta and crc *member holds; the name and offsets are not used. When the
 * checksum matches, passes the file's bytes to `write` (null: only tested).
 * SV_DAMAGED ("Bad CRC", data cut short, an unknown method) writes nothing.
 * The file's bytes are held in memory, within the memory limit. When
 * `error` is not null, the text of a failure goes there, cut to
 * `error_size` bytes with its terminating zero ("" on success). Works on
 * its own thread's memory only. */
SV_API sv_status sv_member_decode(const sv_settings *settings, const sv_member *member, const void *data, size_t size,
                                  sv_write_fn write, void *user, char *error, size_t error_size);

/* Why a file of `size` bytes, stored under a name of `name_size` bytes,
 * cannot be a member with these settings ("file too large", "name too
 * long", "delta distance above 255 for", "settings of an unknown size"),
 * or null when it can. */
SV_API const char *sv_member_refusal(const sv_settings *settings, uint64_t size, size_t name_size);

/* The bytes of a member's header (22 + name_size of them) written into
 * `out`, which has room for them; the fields come from `member`. With
 * `provisional` set, header_size, arc_size and crc are written as 0: the
 * header an add writes first, so that an interrupted add is recognised.
 * 0, with nothing written, for a member of an unknown size. */
SV_API size_t sv_header_encode(const sv_member *member, int provisional, uint8_t *out);

/* ---- Archive: reading ---- */

typedef struct sv_archive_reader sv_archive_reader;

/* How the walk of an archive goes on. */
typedef enum sv_walk {
    SV_WALK_MEMBER = 0,     /* *member is the next member (its data may run past the
                               end of the file: extracting it then fails) */
    SV_WALK_END = 1,        /* the end of the file, right after the last member */
    SV_WALK_UNFINISHED = 2, /* a header with header_size 0 (as far as the file
                               goes) at member->offset: an add was interrupted
                               there; the rest is its data */
    SV_WALK_CUT_OFF = 3,    /* the file ends inside the header at member->offset (or
                               before it, after a member whose data was cut off) */
    SV_WALK_DAMAGED = 4,    /* a header whose sizes no writer makes (a STORE member
                               whose coded size is not its size included), or
                               whose header checksum is set and does not match,
                               at member->offset */
    SV_WALK_READ_FAILED = 5, /* a read error (sv_archive_error), at member->offset */
    SV_WALK_BAD_ARGUMENT = 6 /* a null reader or member, or a member of an
                                unknown size: nothing was read */
} sv_walk;

/* Opens the archive of `size` bytes read through `read_at`. Null with
 * *status (may be null) SV_DAMAGED when it does not start with "SAr" (the
 * fourth byte is not checked), SV_READ_FAILED, SV_BAD_ARGUMENT or
 * SV_NO_MEMORY. */
SV_API sv_archive_reader *sv_archive_open(const sv_settings *settings, sv_read_at_fn read_at, void *user, uint64_t size,
                                          sv_status *status);
/* The next member, from the first on. After any result but
 * SV_WALK_MEMBER the walk stays where it stopped. *member (and its name)
 * stays valid until the next call. */
SV_API sv_walk sv_archive_next(sv_archive_reader *reader, sv_member *member);
/* Goes on past damage: after SV_WALK_DAMAGED, or SV_WALK_CUT_OFF short of
 * the end of the file, searches from the byte after the header at
 * member->offset for the next header whose header checksum is set and
 * matches. *resume_at is its offset, and the next sv_archive_next returns
 * it; when there is none, *resume_at is the size of the file and the walk
 * stays where it stopped. Headers whose checksum is 0 (written before the
 * field was set) are never found, nor the provisional header of an add.
 * SV_READ_FAILED after a read error. */
SV_API sv_status sv_archive_skip_damage(sv_archive_reader *reader, uint64_t *resume_at);
/* Decodes the member last returned by sv_archive_next (SV_WRONG_STATE
 * while the walk has returned none, or after it stopped) and checks its
 * checksum; when it matches, passes the file's bytes to `write` (null:
 * only tested). SV_DAMAGED ("Bad CRC", data cut short, ...) writes
 * nothing. */
SV_API sv_status sv_archive_extract(sv_archive_reader *reader, sv_write_fn write, void *user);
SV_API const char *sv_archive_error(const sv_archive_reader *reader);
SV_API void sv_archive_close(sv_archive_reader *reader);

/* ---- Archive: writing ----
 * Appends members at an offset of an archive reached through positioned
 * writes: first a provisional header, then the data, then the final header
 * in place, so that a member cut off by a crash shows header_size 0. */

/* Writes `size` bytes at `offset`; 0 on success. */
typedef int (*sv_write_at_fn)(void *user, uint64_t offset, const void *data, size_t size);

typedef struct sv_archive_writer sv_archive_writer;

/* `end` is where the next member goes: the end of the last member of an
 * archive, or 0 for a new archive, whose magic the writer then writes
 * first (with the first member). Settings out of range fail every add. */
SV_API sv_archive_writer *sv_archive_writer_new(const sv_settings *settings, sv_write_at_fn write_at, void *user,
                                                uint64_t end);
/* Adds a member named `name` (name_size bytes, at most 65513) holding the
 * bytes that `read` gives up to the end of the file (a read that gives 0),
 * however many `size` said: `size` is what the file held when it was
 * measured, and only sizes the first buffer and the first checks. A file
 * that grew while it was read is stored whole (SV_TOO_LARGE past what a
 * member holds), one that shrank as it was read, and member->file_size
 * says how many bytes were stored. A read error is SV_READ_FAILED. On any
 * failure the archive's end stays where it was, for the caller to cut the
 * file back to it. *member (may be null) receives the member's fields. */
SV_API sv_status sv_archive_add(sv_archive_writer *writer, const char *name, size_t name_size, sv_read_fn read,
                                void *read_user, uint64_t size, sv_member *member);
/* Where the next member goes. */
SV_API uint64_t sv_archive_end(const sv_archive_writer *writer);
SV_API const char *sv_archive_writer_error(const sv_archive_writer *writer);
SV_API void sv_archive_writer_free(sv_archive_writer *writer);

/* ---- Archive: many members on several threads ----
 * sv_archive_add_all and sv_archive_extract_all do what a loop of
 * sv_archive_add, or of sv_archive_next and sv_archive_extract, does: the
 * same archive, bytes, messages and statuses, member after member in the
 * archive's order. Meanwhile the members are coded or decoded on
 * settings.threads threads (0: one per core), a few ahead of the one whose
 * turn it is. Every callback comes on the calling thread: for each member,
 * the beginning of its turn, then its messages (and, extracting, its
 * bytes), then the end of its turn with its status. Bytes read ahead are
 * bounded by the number of threads. The memory limit covers all threads
 * together, the coders and what is read ahead for them: a member that does
 * not fit beside the others is not read ahead but handled alone at its
 * turn, and one whose coder meets the limit beside the others is coded
 * again alone. */

typedef enum sv_turn { SV_TURN_BEGIN = 0, SV_TURN_END = 1 } sv_turn;

/* A file to add: the arguments of sv_archive_add. A null `read` passes the
 * item over: its turn comes, with SV_OK, but nothing is read or added (for a
 * file the caller refuses itself). */
typedef struct sv_add_item {
    const char *name;
    size_t name_size;
    uint64_t size;
    sv_read_fn read;
    void *read_user;
} sv_add_item;

/* Fills *item with the file numbered `index` (0, 1, ...); returns 0 when
 * there are no more. The name lives until the end of the item's turn. */
typedef int (*sv_next_item_fn)(void *user, uint64_t index, sv_add_item *item);

/* The turn of item `index`. At SV_TURN_END, `status` is what sv_archive_add
 * returns for it, `error` its text ("" for SV_OK), and `member` its fields
 * when it was added (null otherwise). Non-zero at the end of a turn stops
 * the adding there: no later item has its turn. */
typedef int (*sv_add_turn_fn)(void *user, uint64_t index, sv_turn turn, sv_status status, const char *error,
                              const sv_member *member);

/* Adds the items `next` gives, in order, as sv_archive_add would one after
 * another. SV_OK, or SV_NO_MEMORY when the threads could not be had. */
SV_API sv_status sv_archive_add_all(sv_archive_writer *writer, sv_next_item_fn next, sv_add_turn_fn turn, void *user);

/* Whether to decode `member`, the next one of the walk. */
typedef int (*sv_pick_fn)(void *user, const sv_member *member);

/* The turn of a picked member. At SV_TURN_END, `status` and `error` are
 * what sv_archive_extract gives for it. Non-zero at the end of a turn stops
 * the walk there. */
typedef int (*sv_extract_turn_fn)(void *user, const sv_member *member, sv_turn turn, sv_status status,
                                  const char *error);

/* Walks on from where the walk stands, as sv_archive_next does; decodes and
 * checks the members `pick` picks, as sv_archive_extract does, passing the
 * bytes of those that check to `write` (null: only tested) within their
 * turn. Returns how the walk ended (as sv_archive_next), or SV_WALK_MEMBER
 * when a turn stopped it. */
SV_API sv_walk sv_archive_extract_all(sv_archive_reader *reader, sv_pick_fn pick, sv_extract_turn_fn turn,
                                      sv_write_fn write, void *user);

/* ---- Archive: progress inside a member ----
 * A member is one block holding a whole file, which may take a while to
 * code or decode. With a progress function set, while a member's turn
 * waits for its coding or decoding (sv_archive_add, sv_archive_extract, and
 * each turn of sv_archive_add_all and sv_archive_extract_all), `fn` is
 * called on the calling thread: every few hundred KiB with `done`, the
 * bytes of the member's file worked through so far, and when the BWT
 * method enters a stage whose bytes are not counted, with `stage` naming it
 * ("sorting", "coding", "decoding", "unsorting"; null otherwise). Null `fn`
 * (the default): no calls. */
typedef void (*sv_progress_fn)(void *user, uint64_t done, const char *stage);
SV_API void sv_archive_writer_set_progress(sv_archive_writer *writer, sv_progress_fn fn, void *user);
SV_API void sv_archive_reader_set_progress(sv_archive_reader *reader, sv_progress_fn fn, void *user);

#ifdef __cplusplus
} /* extern "C" */

#if __cplusplus >= 201103L
#include <memory>

/* C++: owners that free the objects. */
namespace sorvanne {
struct Deleter {
    void operator()(sv_encoder *e) const { sv_encoder_free(e); }
    void operator()(sv_decoder *d) const { sv_decoder_free(d); }
    void operator()(sv_archive_reader *r) const { sv_archive_close(r); }
    void operator()(sv_archive_writer *w) const { sv_archive_writer_free(w); }
};
using Encoder = std::unique_ptr<sv_encoder, Deleter>;
using Decoder = std::unique_ptr<sv_decoder, Deleter>;
using ArchiveReader = std::unique_ptr<sv_archive_reader, Deleter>;
using ArchiveWriter = std::unique_ptr<sv_archive_writer, Deleter>;
} /* namespace sorvanne */
#endif
#endif

#endif /* SORVANNE_H */
