/*
 * Checks the quoting helpers against exact expected strings, and the shell quoting also by a round
 * trip in which a real shell prints the quoted text and the captured output must equal the
 * original. Raw bytes are written as hex escapes, so the expectations do not depend on the
 * encoding of the source. The tests share no state and need no order.
 */
#include "escape.h"

#include "child_process.h"

#include <gtest/gtest.h>

TEST(ShellQuoting, AShellReadsTheTextBack)
{
    for (std::string text : {"it's", "", "a b", "$(touch x) `y` \"z\"", "''", "\\n;|&"}) {
        spawn_options o;
        // The quoted text is pasted into the script, so the shell has to parse it as one word.
        // Without quotes "a b" would become two arguments and come back as "ab"; %s adds no
        // newline that would spoil the comparison.
        o.argv = {"sh", "-c", "printf %s " + shell_quoted(text)};
        o.program = "/bin/sh";
        o.out = child_stream::piped();
        EXPECT_EQ(run_program(o).out, text);
    }
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
    // follows, and a new string opens.
    EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
}

TEST(ShellQuoting, WordsAndTheBufferForm)
{
    EXPECT_EQ(shell_word("plain/path-1.2_x+y"), "plain/path-1.2_x+y");
    EXPECT_EQ(shell_word(""), "''");
    EXPECT_EQ(shell_word("a=b"), "'a=b'");
    EXPECT_EQ(shell_word("a=b", "="), "a=b");
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
    char buf[32];
    shell_quote_into("it's", buf);
    // The buffer form leaves out the enclosing quotes, so empty text gives an empty buffer and not
    // ''.
    EXPECT_STREQ(buf, "it'\\''s");
    shell_quote_into("", buf);
    EXPECT_STREQ(buf, "");
}

TEST(JsonQuoting, EscapesQuotesBackslashesAndControls)
{
    EXPECT_EQ(json_quoted("plain"), "\"plain\"");
    EXPECT_EQ(json_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_quoted("\n\r\t"), "\"\\n\\r\\t\"");
    EXPECT_EQ(json_quoted(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
    // The explicit length matters: built from the literal alone, the string would end at the NUL
    // and be empty.
    EXPECT_EQ(json_quoted(std::string("\0", 1)), "\"\\u0000\"");
    EXPECT_EQ(json_quoted("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

TEST(JsonQuoting, TheAsciiFormEscapesEveryByteOutsidePrintableAscii)
{
    EXPECT_EQ(json_quoted_ascii("plain \"q\" \\"), "\"plain \\\"q\\\" \\\\\"");
    EXPECT_EQ(json_quoted_ascii("a\nb\x7f"), "\"a\\u000ab\\u007f\"");
    // Escapes go byte by byte, not by code point: the two UTF-8 bytes c3 a9 become two escapes.
    EXPECT_EQ(json_quoted_ascii("caf\xc3\xa9"), "\"caf\\u00c3\\u00a9\"");
}

TEST(XmlEscaping, EntitiesControlsAndBrokenUtf8)
{
    EXPECT_EQ(xml_text("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_EQ(xml_text("x\x01y\nz"), "x?y\nz");
    // Broken UTF-8 never reaches a document (a Latin-1 name, a cut sequence).
    EXPECT_EQ(xml_text("caf\xe9"), "caf?");
    EXPECT_EQ(xml_text("caf\xc3"), "caf?");
}

TEST(XmlText, KeepsWhatXmlCanHoldAndMarksTheRest)
{
    // Each rejected byte gives one question mark, so the three bytes e0 80 af give three. The
    // split literal in the NUL row keeps "de" from being read as part of the hex escape \x07.
    struct {
        std::string in, out;
    } cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"tab\tline\nreturn\r", "tab\tline\nreturn&#13;"},
        {std::string("nul\0bell\x07" "del\x7f", 13), "nul?bell?del?"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"cut \xc3", "cut ?"},                     // a sequence that ends early
        {"lone \x80\xbf", "lone ??"},              // continuation bytes alone
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong ?? ???"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"nonchar \xef\xbf\xbe \xef\xbf\xbf", "nonchar ??? ???"},
        {"beyond \xf4\x90\x80\x80", "beyond ????"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xml_text(c.in), c.out) << c.in;
}
