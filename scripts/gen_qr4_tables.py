#!/usr/bin/env python3
"""Generates the older engine's compiled-in text tables.

Regenerate (from the project root) with:

    python3 scripts/gen_qr4_tables.py <markdown file> qr4/foundation

The markdown file holds the message list (lines `- <id> "<text>"`, ids
64160..64607, inside a text \\" stands for one double quote and \\r\\n for
CR LF) and the keyword list (lines `- <first>-<last>: "TEXT", ...`, ordinals
0..294). The script writes into the output folder:

    QR4Messages.h     the message ids and the text accessor
    QR4Messages.cpp   the 448 texts, plus the crypto adapter's two texts
    QR4Keywords.h     enum TReservedWord (295 keywords and rwNone)
    QR4Keywords.cpp   ReservedWordTexts, the 295 keyword texts

The texts are ANSI (Windows-1252) byte strings. Standard library only; the
parts shared with gen_qrd_tables.py live in tablegen_common.py. The generated
files are committed; edit the scripts, never the generated files.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tablegen_common as common  # noqa: E402

FIRST_MESSAGE_ID = 64160
LAST_MESSAGE_ID = 64607
MESSAGE_COUNT = LAST_MESSAGE_ID - FIRST_MESSAGE_ID + 1
KEYWORD_COUNT = 295

# Texts of the crypto adapter's size checks, kept outside the string table's id
# ranges; their ids equal the codes they are raised with.
EXTRA_MESSAGES = [
    ("QR4MessageCryptoCannotEncipher", 10703,
     "Error - crypto mode = %d cannot encipher %d bytes: the size is not a multiple "
     "of the cipher block size %d"),
    ("QR4MessageCryptoUnreadable", 10704,
     "Error - data enciphered with crypto mode = %d is unreadable: %d bytes are not "
     "a multiple of the cipher block size %d"),
]

# Keyword texts whose value names are not simply "rw" + text.
KEYWORD_NAME_EXCEPTIONS = {
    "CHAR": "rwAnsiChar",
    "END-EXEC": "rwEND_EXEC",
    "NCHAR": "rwNAnsiChar",
    "VARCHAR": "rwVarChar",
    "LASTAUTOINC": "rwLAST_AUTOINC",
}

MESSAGE_LINE = re.compile(r'^- (\d+) (".*")\s*$')
KEYWORD_LINE = re.compile(r'^- (\d+)-(\d+): (".*")\s*$')

InputError = common.InputError


def unescape(text, number):
    """Resolves \\" and \\r\\n; any other backslash is refused."""
    out = []
    index = 0
    while index < len(text):
        if text.startswith('\\"', index):
            out.append('"')
            index += 2
        elif text.startswith("\\r\\n", index):
            out.append("\r\n")
            index += 4
        elif text[index] == "\\":
            raise InputError("line %d: unknown escape in %r" % (number, text))
        else:
            out.append(text[index])
            index += 1
    return "".join(out)


def parse_messages(lines):
    """Returns the texts of the message list, in id order.

    The list is the first run of consecutive `- <id> "<text>"` lines whose
    first id is FIRST_MESSAGE_ID; each text goes through unescape.
    """
    return common.parse_message_list(lines, MESSAGE_LINE, FIRST_MESSAGE_ID, MESSAGE_COUNT, unescape)


def parse_keywords(lines):
    """Returns the keyword texts in ordinal order.

    The list is the first run of consecutive `- <first>-<last>: ...` lines
    whose first range starts at 0; each line holds exactly its range's texts.
    """
    texts = []
    collecting = False
    for number, line in enumerate(lines, 1):
        match = KEYWORD_LINE.match(line.rstrip("\n"))
        if match and (collecting or int(match.group(1)) == 0):
            collecting = True
            first, last = int(match.group(1)), int(match.group(2))
            found = common.QUOTED_TEXT.findall(match.group(3))
            if first != len(texts) or len(found) != last - first + 1:
                raise InputError("keyword list line %d: range %d-%d does not fit" % (number, first, last))
            texts.extend(found)
        elif collecting:
            break
    if len(texts) != KEYWORD_COUNT:
        raise InputError("keyword list: %d texts, expected %d" % (len(texts), KEYWORD_COUNT))
    return texts


def keyword_value_name(text):
    return common.keyword_value_name(text, KEYWORD_NAME_EXCEPTIONS)


def cpp_ansi_literal(text):
    """A "..." literal holding exactly the Windows-1252 bytes of the text."""
    out = ['"']
    previous_hex = False
    for byte in text.encode("cp1252"):
        ch = chr(byte)
        if ch in common.SIMPLE_ESCAPES:
            token = common.SIMPLE_ESCAPES[ch]
        elif 0x20 <= byte < 0x7F:
            # A hexadecimal escape would swallow a following hex digit.
            token = ('" "' + ch) if previous_hex and ch in "0123456789abcdefABCDEF" else ch
        else:
            out.append("\\x%02X" % byte)
            previous_hex = True
            continue
        out.append(token)
        previous_hex = False
    out.append('"')
    return "".join(out)


GENERATED_NOTE = common.generated_note("gen_qr4_tables.py", "qr4/foundation")


def messages_h():
    extras = "".join("inline constexpr int32_t %s = %d;\n" % (name, ident)
                     for name, ident, _ in EXTRA_MESSAGES)
    return (GENERATED_NOTE + "#pragma once\n"
            + "// The older engine's message texts (ANSI), ids %d..%d, and the crypto\n"
              "// adapter's size-check texts.\n\n" % (FIRST_MESSAGE_ID, LAST_MESSAGE_ID)
            + "#include <cstdint>\n#include <string_view>\n\n"
            + "namespace qr4 {\n\n"
            + "inline constexpr int32_t QR4FirstMessageId = %d;\n" % FIRST_MESSAGE_ID
            + "inline constexpr int32_t QR4LastMessageId = %d;\n" % LAST_MESSAGE_ID
            + "inline constexpr int32_t QR4MessageCount = QR4LastMessageId - QR4FirstMessageId + 1;\n\n"
            + extras + "\n"
            + "// The text of a message id; an id without a text gives an empty text.\n"
            + "std::string_view QR4MessageText(int32_t id);\n\n"
            + "}  // namespace qr4\n")


def messages_cpp(texts):
    rows = ["    %s,  // %d" % (cpp_ansi_literal(text), FIRST_MESSAGE_ID + index)
            for index, text in enumerate(texts)]
    extra_rows = ["    case %s:\n        return %s;" % (name, cpp_ansi_literal(text))
                  for name, _, text in EXTRA_MESSAGES]
    return (GENERATED_NOTE
            + '\n#include "qr4/foundation/QR4Messages.h"\n\n'
            + "namespace qr4 {\n\nnamespace {\n\n"
            + "constexpr std::string_view MessageTexts[] = {\n"
            + "\n".join(rows) + "\n};\n\n"
            + "static_assert(sizeof(MessageTexts) / sizeof(MessageTexts[0]) == QR4MessageCount);\n\n"
            + "}  // namespace\n\n"
            + "std::string_view QR4MessageText(int32_t id) {\n"
            + "    if (id >= QR4FirstMessageId && id <= QR4LastMessageId) {\n"
            + "        return MessageTexts[id - QR4FirstMessageId];\n"
            + "    }\n"
            + "    switch (id) {\n"
            + "\n".join(extra_rows) + "\n"
            + "    default:\n"
            + "        return {};\n"
            + "    }\n"
            + "}\n\n"
            + "}  // namespace qr4\n")


def keywords_h(texts):
    rows = common.keyword_enum_rows(texts, keyword_value_name)
    return (GENERATED_NOTE + "#pragma once\n"
            + "// The keywords of the older SQL dialect. Parsers compare ordinals, so the\n"
              "// order binds (it is not alphabetical).\n\n"
            + "#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
            + "namespace qr4 {\n\n"
            + "inline constexpr int32_t QR4ReservedWordCount = %d;\n\n" % len(texts)
            + "enum TReservedWord : uint16_t {\n" + "\n".join(rows) + "\n};\n\n"
            + "// The keyword text of every value but rwNone, in ordinal order (ANSI).\n"
            + "extern const std::array<std::string_view, QR4ReservedWordCount> ReservedWordTexts;\n\n"
            + "}  // namespace qr4\n")


def keywords_cpp(texts):
    rows = ["    %s,  // %s" % (cpp_ansi_literal(text), keyword_value_name(text)) for text in texts]
    return (GENERATED_NOTE
            + '\n#include "qr4/foundation/QR4Keywords.h"\n\n'
            + "namespace qr4 {\n\n"
            + "static_assert(rwNone == QR4ReservedWordCount);\n\n"
            + "const std::array<std::string_view, QR4ReservedWordCount> ReservedWordTexts = {\n"
            + "\n".join(rows) + "\n};\n\n"
            + "}  // namespace qr4\n")


def main(argv):
    return common.run(argv, parse_messages, parse_keywords, keyword_value_name, [
        ("QR4Messages.h", lambda _, __: messages_h()),
        ("QR4Messages.cpp", lambda messages, _: messages_cpp(messages)),
        ("QR4Keywords.h", lambda _, keywords: keywords_h(keywords)),
        ("QR4Keywords.cpp", lambda _, keywords: keywords_cpp(keywords)),
    ])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
