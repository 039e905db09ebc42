/* SPDX-License-Identifier: MIT */
/* sorvanne.h: the Sorvanne codec library, the one public header.
 *
 * Four methods code blocks of bytes: STORE (the bytes as they are), LZH
 * (greedy LZ77 and Huffman blocks), BWT (block sorting, move-to-front,
 * zero runs and Huffman blocks) and PPM (an order-N context model with an
 * arithmetic coder), each optionally behind a delta filter. Two containers
 * hold the coded blocks:
 *   - the crunched stream ("SCr"), one input of any length in blocks of at
 *     most 2 MiB: sv_encoder and sv_decoder;
 *   - the archive ("SAr0"), many named members, each one block:
 *     sv_member_encode, sv_archive_reader and sv_archive_writer.
 * The formats are defined bit for bit: the same input and settings give the
 * same bytes, whatever the number of threads.
 *
 * Conventions
 *   - Every function that can fail returns an sv_status; the text of a
 *     failure is kept by the object that failed (sv_..._error) until it is
 *     freed. Nothing in the library ends the process or prints anything:
 *     warnings, error lines and verbose figures go to the message callback
 *     of the settings.
 *   - Callbacks are called on the thread that called the library function,
 *     never after it has returned.
 *   - All input is untrusted: damaged or hostile data ends in SV_DAMAGED
 *     (or SV_MEMORY_LIMIT), never in a crash, and the work and memory are
 *     bounded by the input, the lengths it claims and the memory limit.
 *   - Objects are independent: different objects may be used on different
 *     threads at once; one object is used by one thread at a time.
 *
 * Minimal use, crunching from one callback to another:
 *   sv_settings s;  sv_settings_init(&s);  s.method = SV_BWT;
 *   sv_encoder *e = sv_encoder_new(&s, write_fn, out);
 *   while (more) sv_encoder_write(e, data, size);
 *   sv_encoder_finish(e);  sv_encoder_free(e);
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

/* ---- Version ---- */

/* The library's version, "MAJOR.MINOR.PATCH". */
SV_API const char *sv_version(void);

/* ---- Statuses ---- */

typedef enum sv_status {
    SV_OK = 0,
    SV_DAMAGED = 1,       /* the input is damaged or not in the format */
    SV_NO_MEMORY = 2,     /* the heap refused */
    SV_MEMORY_LIMIT = 3,  /* the memory limit of the settings would be passed */
    SV_TOO_LARGE = 4,     /* a size the format or the method cannot hold */
    SV_BAD_ARGUMENT = 5,  /* settings or arguments out of their range */
    SV_READ_FAILED = 6,   /* a read callback reported an error */
    SV_WRITE_FAILED = 7   /* a write callback reported an error */
} sv_status;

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

typedef struct sv_settings {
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
    uint64_t memory_limit; /* bytes all working memory of one object may take; 0 none */
    int threads;           /* 0: one per core; 1: the calling thread only */
    sv_message_fn message; /* null: messages are dropped */
    void *message_user;
    int level;             /* SV_LEVEL_MIN..SV_LEVEL_MAX (default SV_LEVEL_DEFAULT) */
} sv_settings;

/* The defaults above. */
SV_API void sv_settings_init(sv_settings *settings);

/* The id of a method name, in any mix of upper and lower case ("lzh",
 * "PPM"); -1 for none. The name of an id ("LZH"), or null. */
SV_API int sv_method_from_name(const char *name);
SV_API const char *sv_method_name(int method);

/* ---- Crunched stream: encoder ----
 * Takes the input in pieces of any size and writes the stream through
 * `write` as blocks fill; the output does not depend on how the input is
 * cut. */

typedef struct sv_encoder sv_encoder;

/* Null when the heap refuses. Settings out of range fail the first write or
 * finish with SV_BAD_ARGUMENT. The settings are copied. */
SV_API sv_encoder *sv_encoder_new(const sv_settings *settings, sv_write_fn write, void *user);
SV_API sv_status sv_encoder_write(sv_encoder *encoder, const void *data, size_t size);
/* Codes what is left and ends the stream; call once, after the last write. */
SV_API sv_status sv_encoder_finish(sv_encoder *encoder);
/* The input bytes whose blocks have been coded and written through
 * `write`: what a progress figure counts. Read it in the write callback or
 * between calls. */
SV_API uint64_t sv_encoder_done(const sv_encoder *encoder);
/* The text of the failure; "" while there is none. */
SV_API const char *sv_encoder_error(const sv_encoder *encoder);
SV_API void sv_encoder_free(sv_encoder *encoder);

/* ---- Crunched stream: decoder ----
 * Writes each block through `write` once it is decoded, whether its
 * checksum matched or not (a mismatch, or data that ends short of the
 * block's length, is reported as an SV_MESSAGE_ERROR and counted as a
 * damaged block: what can be recovered is recovered). The input comes
 * either pushed (sv_decoder_write and sv_decoder_finish: a block is decoded
 * once its data has arrived, so the input of one block is held in memory,
 * within the memory limit) or pulled (sv_decoder_run). Bytes after the
 * stream's end bit are ignored, unless concatenated streams are asked for
 * (below). */

typedef struct sv_decoder sv_decoder;

SV_API sv_decoder *sv_decoder_new(const sv_settings *settings, sv_write_fn write, void *user);
/* Push: `size` more bytes of the stream. */
SV_API sv_status sv_decoder_write(sv_decoder *decoder, const void *data, size_t size);
/* Push: the input is complete; SV_DAMAGED when the stream ended early. */
SV_API sv_status sv_decoder_finish(sv_decoder *decoder);
/* Pull: reads the 4-byte header through `read` and checks it, so that a
 * caller can tell a crunched stream before it prepares the output; optional
 * before sv_decoder_run, which then goes on after it. SV_DAMAGED for "Not
 * an SCr file" or "Unknown algorithm %d". */
SV_API sv_status sv_decoder_read_header(sv_decoder *decoder, sv_read_fn read, void *user);
/* Pull: reads the (rest of the) stream through `read` and decodes it. */
SV_API sv_status sv_decoder_run(sv_decoder *decoder, sv_read_fn read, void *user);
/* The method the stream's header names, or -1 before it was read. */
SV_API int sv_decoder_method(const sv_decoder *decoder);
/* The bytes of the stream, header included, up to the end of the last
 * block written through `write`: what a progress figure counts. Read it in
 * the write callback or between calls. */
SV_API uint64_t sv_decoder_done(const sv_decoder *decoder);
/* Concatenated streams (a file made by `cat a.scr b.scr`): with `on` set,
 * before any input, a stream whose header follows the byte that holds the
 * last one's end bit is decoded too, its bytes passed on after the last
 * one's, and so on; any other bytes after the end are read to the end of
 * the input and counted, not decoded (sv_decoder_trailing). The stream
 * format is unchanged: each stream stays whole. Off by default. */
SV_API void sv_decoder_set_concatenated(sv_decoder *decoder, int on);
/* The bytes after the last stream that were no stream (0 when none, or
 * when concatenated streams were not asked for): known once the input is
 * complete. */
SV_API uint64_t sv_decoder_trailing(const sv_decoder *decoder);
/* Blocks reported as damaged so far. */
SV_API uint64_t sv_decoder_damaged_blocks(const sv_decoder *decoder);
SV_API const char *sv_decoder_error(const sv_decoder *decoder);
SV_API void sv_decoder_free(sv_decoder *decoder);

/* ---- Archive members ----
 * A member is one block holding a whole file: the method data of all of it
 * behind a header with its name, sizes, method, delta distance and
 * checksum. */

typedef struct sv_member {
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

/* Codes `size` bytes as a member's data (method and delta of `settings`,
 * the delta limited to 255), byte-aligned, through `write`. Fills *member
 * with arc_size, file_size, method, delta and crc (not the name). BWT
 * takes up to 32 MiB: a larger file is coded with LZH, and member->method
 * says so (the same holds for sv_archive_add and sv_archive_add_all).
 * Works on its own thread's memory only; SV_TOO_LARGE for a file the fields
 * cannot hold (2 GiB and more). */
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
 * long", "delta distance above 255 for"), or null when it can. */
SV_API const char *sv_member_refusal(const sv_settings *settings, uint64_t size, size_t name_size);

/* The bytes of a member's header (22 + name_size of them) written into
 * `out`, which has room for them; the fields come from `member`. With
 * `provisional` set, header_size, arc_size and crc are written as 0: the
 * header an add writes first, so that an interrupted add is recognised. */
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
    SV_WALK_READ_FAILED = 5 /* a read error (sv_archive_error), at member->offset */
} sv_walk;

/* Opens the archive of `size` bytes read through `read_at`. Null with
 * *status SV_DAMAGED when it does not start with "SAr" (the fourth byte is
 * not checked), SV_READ_FAILED, or SV_NO_MEMORY. */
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
/* Decodes the member last returned by sv_archive_next and checks its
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
 * first (with the first member). */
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
}  /* extern "C" */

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
}  // namespace sorvanne
#endif

#endif /* SORVANNE_H */
