# md2man.awk: turns one man page written in a small Markdown subset into roff.
#
#   awk -v version=2.4.2.5 -f doc/man/md2man.awk doc/man/kxsim.md > kxsim.1
#
# The subset (what the pages in doc/man use):
#   # name(1) -- one-line description     title; must be the first line
#   ## HEADING                             section (.SH)
#   ### Heading                            subsection (.SS)
#   blank line                             paragraph break
#   - `TERM`: text                         tagged paragraph (.TP), e.g. an option
#   - text                                 bullet item
#     text indented by two blanks          continues the item above
#       text indented by four blanks       verbatim block (.nf/.fi)
#   `code` and **bold** print bold, *word* prints in italics.
# Plain POSIX awk (mawk or gawk).

function escape(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    return s
}

# Inline markup of an already escaped text.
function inline(s,    out, c, i, n, bold, code, ital) {
    out = ""
    n = length(s)
    for (i = 1; i <= n; i++) {
        c = substr(s, i, 1)
        if (c == "`") {
            out = out (code ? "\\fR" : "\\fB")
            code = !code
        } else if (!code && substr(s, i, 2) == "**") {
            out = out (bold ? "\\fR" : "\\fB")
            bold = !bold
            i++
        } else if (!code && c == "*" && (ital || (substr(s, i + 1, 1) != " " &&
                                                 index(substr(s, i + 1), "*") > 0))) {
            out = out (ital ? "\\fR" : "\\fI")
            ital = !ital
        } else {
            out = out c
        }
    }
    return out
}

# A text line must not start with a roff control character.
function line(s) {
    if (s ~ /^[.']/) s = "\\&" s
    print s
}

function endVerbatim() {
    if (verbatim) {
        print ".fi"
        print ".RE"
        verbatim = 0
    }
}

BEGIN {
    verbatim = 0
    paragraph = 0
    failed = 0
}

NR == 1 {
    if ($0 !~ /^# [^ (]+\([0-9]\) -- /) {
        print "md2man: line 1 must read: # name(N) -- description" > "/dev/stderr"
        failed = 1
        exit 1
    }
    title = $0
    sub(/^# /, "", title)
    name = title
    sub(/\(.*$/, "", name)
    section = title
    sub(/^[^(]*\(/, "", section)
    sub(/\).*$/, "", section)
    desc = title
    sub(/^[^ ]* -- /, "", desc)
    print ".\\\" Generated from " name ".md by md2man.awk; edit the Markdown source."
    printf ".TH %s %s \"\" \"kxlogics %s\" \"kxlogics manual\"\n", toupper(name), section, version
    print ".SH NAME"
    print escape(name) " \\- " escape(desc)
    next
}

/^    / {
    if (!verbatim) {
        if (paragraph) print ".PP"
        paragraph = 0
        print ".RS 4"
        print ".nf"
        verbatim = 1
    }
    line(escape(substr($0, 5)))
    next
}

/^[ \t]*$/ {
    endVerbatim()
    paragraph = 1
    next
}

{ endVerbatim() }

/^## / {
    print ".SH " toupper(escape(substr($0, 4)))
    paragraph = 0
    next
}

/^### / {
    print ".SS " escape(substr($0, 5))
    paragraph = 0
    next
}

/^- `[^`]*`: / {
    term = $0
    sub(/^- `/, "", term)
    rest = term
    sub(/`: .*$/, "", term)
    sub(/^[^`]*`: /, "", rest)
    print ".TP"
    line("\\fB" escape(term) "\\fR")
    line(inline(escape(rest)))
    paragraph = 0
    next
}

/^- / {
    print ".IP \\(bu 2"
    line(inline(escape(substr($0, 3))))
    paragraph = 0
    next
}

{
    if (paragraph) print ".PP"
    paragraph = 0
    text = $0
    sub(/^ +/, "", text)
    line(inline(escape(text)))
}

END { endVerbatim() }
