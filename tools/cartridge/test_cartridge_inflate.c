/* The game's inflate below its entry (game.rzipUncompress, in test_cartridge_inflate.inc): the
 * block decoder, the stored, fixed and dynamic block decoders, the table builder and the code
 * decoder, in the game's shape. Compiled for the VR4300 with Debian's gcc-mips-linux-gnu into
 * assembly that the cartridge places in its text after the entry, so that no other part of the
 * cartridge moves; its constant tables are the cartridge's (at the end of its .data.low).
 *
 * Its state lies in the game's words: the input and output pointers at 0x800A6FA8 and 0x800A6FAC
 * (the entry sets them), the bit buffer and its count at 0x80104550 and 0x80104554 (the entry
 * clears them), the decoding tables in the game's working memory from 0x80106000. Like the
 * game's, it trusts its stream: a code that is not in the table is looked for at ever longer
 * lengths, so code lengths that leave a table empty make it read on without end. Only the two
 * decoders that write the output store bytes. */

typedef unsigned int u32;

#define IN_PTR (*(const unsigned char **)0x800A6FA8)
#define OUT_PTR (*(unsigned char **)0x800A6FAC)
#define BIT_BUF (*(u32 *)0x80104550)
#define BIT_CNT (*(int *)0x80104554)

#define ROUTINE __attribute__((noipa))
#define INLINE static inline __attribute__((always_inline))

/* A decoding table; the counts start two bytes into a word, so that the memory clearing begins
 * with its unaligned store. */
struct huffman {
    short pad;
    short count[16];
    short symbol[288];
} __attribute__((aligned(4)));

#define inflate_lencode (*(struct huffman *)0x80106000)
#define inflate_distcode (*(struct huffman *)0x80106264)
#define inflate_lengths ((short *)0x801064C8) /* 320 + 140: a repeat may run past the declared counts */

void inflate_clear_memory(void *start, u32 bytes); /* the game's memory clearing, in assembly */
int inflate_block(void);
void inflate_stored(void);
void inflate_fixed(void);
void inflate_dynamic(void);
void inflate_build_table(struct huffman *h, const short *length, int n);
void inflate_codes(const struct huffman *lencode, const struct huffman *distcode);

INLINE int bits(int need) {
    u32 val = BIT_BUF;
    int cnt = BIT_CNT;
    const unsigned char *in = IN_PTR;
    while (cnt < need) {
        val |= (u32)(*in++) << cnt;
        cnt += 8;
    }
    BIT_BUF = val >> need;
    BIT_CNT = cnt - need;
    IN_PTR = in;
    return (int)(val & ((1u << need) - 1));
}

INLINE int decode(const struct huffman *h) {
    int code = 0, first = 0, index = 0, len = 1;
    for (;;) {
        code |= bits(1);
        const int count = h->count[len & 15];
        if (code - count < first) return h->symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
        len++;
    }
}

extern const short length_base[29], length_extra[29], distance_base[30], distance_extra[30];
extern const unsigned char length_order[19];

ROUTINE int inflate_block(void) {
    const int last = bits(1);
    const int type = bits(2);
    if (type == 0) {
        inflate_stored();
    } else if (type == 1) {
        inflate_fixed();
    } else if (type == 2) {
        inflate_dynamic();
    } else {
        /* The transactional form rejects the stream here; the game's routine ends it. */
        __asm__ volatile("__zvk_tx_reject_unknown_block_type: nop");
        return 0;
    }
    return !last;
}

ROUTINE void inflate_stored(void) {
    const unsigned char *in = IN_PTR;
    unsigned char *out = OUT_PTR;
    BIT_BUF = 0; /* to the byte boundary */
    BIT_CNT = 0;
    u32 len = in[0] | ((u32)in[1] << 8);
    in += 4; /* the length and its complement */
    while (len != 0) {
        *out++ = *in++;
        len--;
    }
    IN_PTR = in;
    OUT_PTR = out;
}

ROUTINE void inflate_build_table(struct huffman *h, const short *length, int n) {
    short offs[16];
    int symbol, len;
    inflate_clear_memory(h->count, sizeof h->count);
    for (symbol = 0; symbol < n; symbol++)
        if (length[symbol] != 0) h->count[length[symbol]]++;
    offs[1] = 0;
    for (len = 1; len < 15; len++) offs[len + 1] = (short)(offs[len] + h->count[len]);
    for (symbol = 0; symbol < n; symbol++)
        if (length[symbol] != 0) h->symbol[offs[length[symbol]]++] = (short)symbol;
}

ROUTINE void inflate_codes(const struct huffman *lencode, const struct huffman *distcode) {
    unsigned char *out = OUT_PTR;
    for (;;) {
        int symbol = decode(lencode);
        if (symbol < 256) {
            *out++ = (unsigned char)symbol;
            continue;
        }
        if (symbol == 256) break;
        symbol -= 257;
        int len = length_base[symbol] + bits(length_extra[symbol]);
        const int distance_symbol = decode(distcode);
        const unsigned char *from = out - (distance_base[distance_symbol] + bits(distance_extra[distance_symbol]));
        do {
            *out++ = *from++;
        } while (--len != 0);
    }
    OUT_PTR = out;
}

ROUTINE void inflate_fixed(void) {
    int symbol;
    for (symbol = 0; symbol < 144; symbol++) inflate_lengths[symbol] = 8;
    for (; symbol < 256; symbol++) inflate_lengths[symbol] = 9;
    for (; symbol < 280; symbol++) inflate_lengths[symbol] = 7;
    for (; symbol < 288; symbol++) inflate_lengths[symbol] = 8;
    inflate_build_table(&inflate_lencode, inflate_lengths, 288);
    for (symbol = 0; symbol < 30; symbol++) inflate_lengths[symbol] = 5;
    inflate_build_table(&inflate_distcode, inflate_lengths, 30);
    inflate_codes(&inflate_lencode, &inflate_distcode);
}

ROUTINE void inflate_dynamic(void) {
    const int nlen = bits(5) + 257;
    const int ndist = bits(5) + 1;
    const int ncode = bits(4) + 4;
    int index;
    for (index = 0; index < ncode; index++) inflate_lengths[length_order[index]] = (short)bits(3);
    for (; index < 19; index++) inflate_lengths[length_order[index]] = 0;
    inflate_build_table(&inflate_lencode, inflate_lengths, 19);
    index = 0;
    while (index < nlen + ndist) {
        int symbol = decode(&inflate_lencode);
        if (symbol < 16) {
            inflate_lengths[index++] = (short)symbol;
            continue;
        }
        short len = 0;
        if (symbol == 16) {
            len = inflate_lengths[index - 1];
            symbol = 3 + bits(2);
        } else if (symbol == 17) {
            symbol = 3 + bits(3);
        } else {
            symbol = 11 + bits(7);
        }
        while (symbol-- != 0) inflate_lengths[index++] = len;
    }
    inflate_build_table(&inflate_lencode, inflate_lengths, nlen);
    inflate_build_table(&inflate_distcode, inflate_lengths + nlen, ndist);
    inflate_codes(&inflate_lencode, &inflate_distcode);
}
