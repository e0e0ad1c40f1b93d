#!/usr/bin/env python3
"""Generates the engine's compiled-in text tables.

Regenerate (from the project root) with:

    python3 scripts/gen_qrd_tables.py <markdown file> qrd/foundation

The markdown file holds the message list (lines `- <id>: "<text>"`, ids
64608..65167) and the keyword list (the line `- Keyword texts: ... In order:
"ABSOLUTE", ...`). The script writes into the output folder:

    QRDMessages.cpp   qrd::QRDMessageText over an array of the 560 texts
    QRDKeywords.h     enum TReservedWord and the keyword text accessor
    QRDKeywords.cpp   the 379 keyword texts

Standard library only; the parts shared with gen_qr4_tables.py live in
tablegen_common.py. The generated files are committed; edit the scripts, never
the generated files.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tablegen_common as common  # noqa: E402

FIRST_MESSAGE_ID = 64608
LAST_MESSAGE_ID = 65167
MESSAGE_COUNT = LAST_MESSAGE_ID - FIRST_MESSAGE_ID + 1
KEYWORD_COUNT = 379

# Keyword texts whose value names are not simply "rw" + text.
KEYWORD_NAME_EXCEPTIONS = {
    "END-EXEC": "rwEND_EXEC",
    "NCHAR": "rwNAnsiChar",
    "LASTAUTOINC": "rwLAST_AUTOINC",
}

MESSAGE_LINE = re.compile(r'^- (\d+): (".*")\s*$')
KEYWORD_LINE = re.compile(r'^- Keyword texts:.*?In order:(.*)$')

InputError = common.InputError


def parse_messages(lines):
    """Returns the texts of the message list, in id order.

    The list is the first run of consecutive `- <id>: "<text>"` lines whose
    first id is FIRST_MESSAGE_ID; `\\r\\n` in a text stands for CR LF.
    """
    return common.parse_message_list(lines, MESSAGE_LINE, FIRST_MESSAGE_ID, MESSAGE_COUNT,
                                     lambda text, _: text.replace("\\r\\n", "\r\n"))


def parse_keywords(lines):
    """Returns the keyword texts in ordinal order."""
    for line in lines:
        match = KEYWORD_LINE.match(line.rstrip("\n"))
        if match:
            texts = common.QUOTED_TEXT.findall(match.group(1))
            if len(texts) != KEYWORD_COUNT:
                raise InputError("keyword list: %d texts, expected %d" % (len(texts), KEYWORD_COUNT))
            return texts
    raise InputError("keyword list not found")


def keyword_value_name(text):
    return common.keyword_value_name(text, KEYWORD_NAME_EXCEPTIONS)


def cpp_u16_literal(text):
    """A u"..." literal holding exactly the given text."""
    out = ['u"']
    for ch in text:
        code = ord(ch)
        if ch in common.SIMPLE_ESCAPES:
            out.append(common.SIMPLE_ESCAPES[ch])
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        elif code <= 0xFFFF:
            out.append("\\u%04X" % code)
        else:
            out.append("\\U%08X" % code)
    out.append('"')
    return "".join(out)


GENERATED_NOTE = common.generated_note("gen_qrd_tables.py", "qrd/foundation")


def messages_cpp(texts):
    rows = []
    for index, text in enumerate(texts):
        rows.append("    %s,  // %d" % (cpp_u16_literal(text), FIRST_MESSAGE_ID + index))
    return (GENERATED_NOTE
            + '\n#include "qrd/foundation/QRDMessages.h"\n\n'
            + "namespace qrd {\n\nnamespace {\n\n"
            + "constexpr std::u16string_view MessageTexts[] = {\n"
            + "\n".join(rows) + "\n};\n\n"
            + "static_assert(sizeof(MessageTexts) / sizeof(MessageTexts[0]) == QRDMessageCount);\n\n"
            + "}  // namespace\n\n"
            + "std::u16string_view QRDMessageText(int32_t id) {\n"
            + "    if (id < QRDFirstMessageId || id > QRDLastMessageId) {\n"
            + "        return {};\n"
            + "    }\n"
            + "    return MessageTexts[id - QRDFirstMessageId];\n"
            + "}\n\n"
            + "}  // namespace qrd\n")


def keywords_h(texts):
    rows = common.keyword_enum_rows(texts, keyword_value_name)
    return (GENERATED_NOTE + "#pragma once\n"
            + "// The keywords of the SQL dialect.\n\n"
            + "#include <cstdint>\n#include <string_view>\n\n"
            + "namespace qrd {\n\n"
            + "inline constexpr int32_t QRDReservedWordCount = %d;\n\n" % len(texts)
            + "enum TReservedWord : uint16_t {\n" + "\n".join(rows) + "\n};\n\n"
            + "// The keyword text of an ordinal 0..QRDReservedWordCount - 1; empty for any other.\n"
            + "std::u16string_view QRDReservedWordText(int32_t ordinal);\n\n"
            + "}  // namespace qrd\n")


def keywords_cpp(texts):
    rows = ["    %s,  // %s" % (cpp_u16_literal(text), keyword_value_name(text)) for text in texts]
    return (GENERATED_NOTE
            + '\n#include "qrd/foundation/QRDKeywords.h"\n\n'
            + "namespace qrd {\n\nnamespace {\n\n"
            + "constexpr std::u16string_view ReservedWordTexts[] = {\n"
            + "\n".join(rows) + "\n};\n\n"
            + "static_assert(sizeof(ReservedWordTexts) / sizeof(ReservedWordTexts[0]) == QRDReservedWordCount);\n"
            + "static_assert(rwNone == QRDReservedWordCount);\n\n"
            + "}  // namespace\n\n"
            + "std::u16string_view QRDReservedWordText(int32_t ordinal) {\n"
            + "    if (ordinal < 0 || ordinal >= QRDReservedWordCount) {\n"
            + "        return {};\n"
            + "    }\n"
            + "    return ReservedWordTexts[ordinal];\n"
            + "}\n\n"
            + "}  // namespace qrd\n")


def main(argv):
    return common.run(argv, parse_messages, parse_keywords, keyword_value_name, [
        ("QRDMessages.cpp", lambda messages, _: messages_cpp(messages)),
        ("QRDKeywords.h", lambda _, keywords: keywords_h(keywords)),
        ("QRDKeywords.cpp", lambda _, keywords: keywords_cpp(keywords)),
    ])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
