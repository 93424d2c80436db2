#!/usr/bin/python3
"""Generates html/charset_data.cpp, the character-set tables, from Debian's data.

Inputs: glibc's charmaps and translit_* files (package locales), Python's html.entities
and unicodedata (its Unicode 3.2 data), the XML edition of the ISO 8879 entity sets
(package sgml-data), Vim's table of RFC 1345 mnemonics (package vim-runtime), and
tools/charset_overrides.txt with every row whose value is fixed by hand.

  gen_charsets.py --out FILE      write the tables
  gen_charsets.py --check FILE    exit 1 when FILE differs from what would be written
  gen_charsets.py --derive-kamenicky FILE
                                  write the Kamenicky overlay with recode (run once)
"""

import argparse
import ast
import difflib
import glob
import gzip
import html.entities
import os
import re
import subprocess
import sys
import unicodedata

UCD = unicodedata.ucd_3_2_0

TOOLS = os.path.dirname(os.path.abspath(__file__))
OVERRIDES = os.path.join(TOOLS, 'charset_overrides.txt')
CHARMAPS = '/usr/share/i18n/charmaps'
TRANSLIT_DIR = '/usr/share/i18n/locales'
# The order decides which file's text wins where two files give one.
TRANSLIT_FILES = ['translit_neutral', 'translit_compat', 'translit_circle',
                  'translit_fraction', 'translit_font', 'translit_narrow',
                  'translit_wide', 'translit_small', 'translit_combining']
ISO_ENTITIES = '/usr/share/xml/entities/xml-iso-entities-8879.1986'
VIM_DIGRAPHS = glob.glob('/usr/share/vim/vim*/doc/digraph.txt')

CODEPAGE_COUNT = 35
TRANSLIT_MAX = 8

# Blocks that the transliteration table covers, besides every character that a codepage
# or an entity can produce.
TRANSLIT_BLOCKS = [
    (0x0100, 0x024F),  # Latin Extended A and B
    (0x0250, 0x02AF),  # IPA
    (0x0370, 0x03FF),  # Greek
    (0x0400, 0x04FF),  # Cyrillic
    (0x0530, 0x058F),  # Armenian
    (0x0590, 0x05FF),  # Hebrew
    (0x0600, 0x06FF),  # Arabic
    (0x1200, 0x13FF),  # Ethiopic
    (0x1E00, 0x1EFF),  # Latin Extended Additional
    (0x1F00, 0x1FFF),  # Greek Extended
    (0x2000, 0x206F),  # general punctuation
    (0x2070, 0x209F),  # superscripts and subscripts
    (0x20A0, 0x20CF),  # currency symbols
    (0x2100, 0x214F),  # letter-like symbols
    (0x2150, 0x218F),  # number forms
    (0x2190, 0x21FF),  # arrows
    (0x2200, 0x22FF),  # mathematical operators
    (0x2300, 0x23FF),  # technical symbols
    (0x2460, 0x24FF),  # enclosed alphanumerics
    (0x2500, 0x257F),  # box drawing
    (0x2580, 0x259F),  # block elements
    (0x25A0, 0x25FF),  # geometric shapes
    (0x2700, 0x27BF),  # dingbats
    (0x3000, 0x303F),  # CJK symbols
    (0x3040, 0x309F),  # Hiragana
    (0x30A0, 0x30FF),  # Katakana
    (0x3100, 0x312F),  # Bopomofo
    (0xFB00, 0xFB4F),  # alphabetic presentation forms
    (0xFB50, 0xFDFF),  # Arabic presentation forms A
    (0xFE70, 0xFEFF),  # Arabic presentation forms B
]
CASE_RANGES = [(0x0000, 0x05FF), (0x1E00, 0x1FFF), (0xFF00, 0xFFFF)]


def fail(message):
    sys.exit('gen_charsets.py: ' + message)


def package_version(package):
    try:
        out = subprocess.run(['dpkg-query', '-W', '-f=${Version}', package],
                             capture_output=True, text=True, check=True).stdout
        return out or 'not installed'
    except (OSError, subprocess.CalledProcessError):
        return 'not installed'


def code_point(token):
    if not token.startswith('U+'):
        fail('not a code point: ' + token)
    return int(token[2:], 16)


def code_range(token):
    first, _, last = token.partition('-')
    first = code_point(first) if first.startswith('U+') else int(first, 0)
    if not last:
        return first, first
    return first, code_point(last) if last.startswith('U+') else int(last, 0)


# Overrides ------------------------------------------------------------------------------

TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|\S+')


def split_line(line):
    tokens = []
    for token in TOKEN.findall(line):
        tokens.append(ast.literal_eval(token) if token.startswith('"') else token)
    return tokens


class Overrides:
    def __init__(self, path):
        self.codepages = {}
        self.drops = {}
        self.undefined_zero = set()
        self.maps = {}
        self.c1 = {}
        self.cases = {}
        self.entities = {}
        self.translit = {}
        with open(path, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                if not line.strip() or line.lstrip().startswith('#'):
                    continue
                try:
                    self.take(split_line(line))
                except (ValueError, IndexError, SyntaxError) as e:
                    fail('%s:%d: %s' % (path, number, e))

    def take(self, t):
        kind = t[0]
        if kind == 'codepage':
            self.codepages[int(t[1])] = (t[2], t[3], t[4:])
        elif kind == 'drop':
            for token in t[2:]:
                first, last = code_range(token)
                self.drops.setdefault(int(t[1]), set()).update(range(first, last + 1))
        elif kind == 'undefined-zero':
            self.undefined_zero.add(int(t[1]))
        elif kind == 'map':
            self.maps.setdefault(int(t[1]), {})[int(t[2], 0)] = code_point(t[3])
        elif kind == 'c1':
            value = t[2]
            if value == 'none':
                self.c1[int(t[1], 0)] = -1
            elif value.startswith('U+'):
                self.c1[int(t[1], 0)] = code_point(value)
            else:
                self.c1[int(t[1], 0)] = ord(value)
        elif kind == 'case':
            self.cases[code_point(t[1])] = code_point(t[2])
        elif kind == 'entity':
            self.entities[t[1]] = code_point(t[2])
        elif kind == 'translit':
            first, last = code_range(t[1])
            if last != first:
                for cp in range(first, last + 1):
                    self.translit[cp] = t[2]
            else:
                for offset, text in enumerate(t[2:]):
                    self.translit[first + offset] = text
        else:
            raise ValueError('unknown row ' + kind)


# Codepages ------------------------------------------------------------------------------

CHARMAP_LINE = re.compile(r'^<U([0-9A-Fa-f]{4,8})>\s+((?:/x[0-9a-fA-F]{2})+)')


def read_charmap_lines(lines):
    """Single-byte rows {byte: code point} for bytes 0x80-0xFF, the first row of a byte
    counting; multi-byte lines (TCVN's composed pairs) are skipped."""
    rows = {}
    for line in lines:
        m = CHARMAP_LINE.match(line)
        if not m:
            continue
        data = m.group(2)
        if len(data) != 4:
            continue
        byte = int(data[2:], 16)
        if byte >= 0x80 and byte not in rows:
            rows[byte] = int(m.group(1), 16)
    return rows


def codepage_rows(index, source, ov, inputs):
    if source in ('none', 'utf-8'):
        return None if source == 'utf-8' else {}
    kind, _, name = source.partition(':')
    if kind == 'charmap':
        path = os.path.join(CHARMAPS, name + '.gz')
        with gzip.open(path, 'rt', encoding='latin-1') as f:
            rows = read_charmap_lines(f)
        inputs.add(('charmap', path))
    elif kind == 'overlay':
        path = os.path.join(TOOLS, name)
        with open(path, encoding='utf-8') as f:
            rows = read_charmap_lines(f)
        inputs.add(('overlay', path))
    else:
        fail('unknown codepage source ' + source)
    if index in ov.undefined_zero:
        for byte in range(0x80, 0x100):
            rows.setdefault(byte, 0)
    for byte in ov.drops.get(index, ()):
        rows.pop(byte, None)
    rows.update(ov.maps.get(index, {}))
    return dict(sorted(rows.items()))


# Case pairs -----------------------------------------------------------------------------

def case_pairs(ov):
    """Simple upper-case mappings of the lower-case letters of Unicode 3.2. str.upper is
    the full mapping of the current data: where that is more than one character the
    simple mapping is the title-case letter (U+1F80 -> U+1F88) or there is none (ß)."""
    pairs = {}
    for first, last in CASE_RANGES:
        for cp in range(first, last + 1):
            c = chr(cp)
            if UCD.category(c) != 'Ll':
                continue
            upper = c.upper()
            if len(upper) != 1:
                upper = c.title()
            if len(upper) != 1 or upper == c or UCD.category(upper) == 'Cn':
                continue
            pairs[cp] = ord(upper)
    pairs.update(ov.cases)
    return sorted(pairs.items())


# Entities -------------------------------------------------------------------------------

ISO_ENTITY = re.compile(r'<!ENTITY\s+(\S+)\s+"([^"]*)"')


def iso_entities(inputs):
    found = {}
    for path in sorted(glob.glob(os.path.join(ISO_ENTITIES, '*.ent'))):
        inputs.add(('entities', path))
        with open(path, encoding='utf-8') as f:
            for name, value in ISO_ENTITY.findall(f.read()):
                # lt and amp are written doubly escaped: "&#38;#60;".
                value = value.replace('&#38;', '&')
                m = re.fullmatch(r'&#x([0-9A-Fa-f]+);|&#([0-9]+);', value)
                if not m:
                    continue
                cp = int(m.group(1), 16) if m.group(1) else int(m.group(2))
                # A later ISO generation writes the bold Greek letters as non-BMP
                # mathematical letters; the plain BMP letters are what a page means.
                if cp > 0xFFFF:
                    continue
                found.setdefault(name, cp)
    if not found:
        fail('no ISO entity files under ' + ISO_ENTITIES)
    return found


def entity_rows(ov, inputs):
    rows = dict(iso_entities(inputs))
    rows.update(html.entities.name2codepoint)
    rows.update(ov.entities)
    return sorted(rows.items(), key=lambda row: row[0].encode())


# Transliteration ------------------------------------------------------------------------

DIGRAPH_LINE = re.compile(r'^(\S+)\t(\S+)\t(?:0x)?([0-9a-fA-F]{2,4})\t\s*(\d+)\t')


def rfc1345_mnemonics(inputs):
    if not VIM_DIGRAPHS:
        fail('vim-runtime digraph.txt not found')
    path = sorted(VIM_DIGRAPHS)[-1]
    inputs.add(('digraphs', path))
    found = {}
    in_table = False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if '*digraph-table*' in line:
                in_table = True
            if not in_table:
                continue
            m = DIGRAPH_LINE.match(line)
            if m:
                found.setdefault(int(m.group(3), 16), m.group(2))
    return found


GLIBC_CHARS = re.compile(r'<U([0-9A-Fa-f]{4,8})>')


def glibc_translit(inputs):
    """{code point: [alternative, ...]}, each alternative a list of code points; the
    first file that names a character wins."""
    found = {}
    for name in TRANSLIT_FILES:
        path = os.path.join(TRANSLIT_DIR, name)
        inputs.add(('translit', path))
        with open(path, encoding='utf-8') as f:
            text = f.read().replace('/\n', '')
        for line in text.splitlines():
            if not line.startswith('<U'):
                continue
            key, _, rest = line.partition(' ')
            keys = GLIBC_CHARS.findall(key)
            if len(keys) != 1 or GLIBC_CHARS.sub('', key):
                continue
            cp = int(keys[0], 16)
            if cp in found:
                continue
            alternatives = []
            for alt in rest.strip().split(';'):
                alt = alt.strip().strip('"')
                if GLIBC_CHARS.sub('', alt):
                    continue
                alternatives.append([int(x, 16) for x in GLIBC_CHARS.findall(alt)])
            found[cp] = alternatives
    return found


def printable(text):
    return all(0x20 <= ord(c) < 0x7F for c in text)


def good(text):
    return text is not None and printable(text) and len(text) <= TRANSLIT_MAX


SINGLE_LETTER_NAME = re.compile(r'^LATIN (SMALL|CAPITAL) LETTER ([A-Z])(?: WITH .*)?$')


class Transliterator:
    def __init__(self, ov, inputs):
        self.fixed = ov.translit
        self.rfc = rfc1345_mnemonics(inputs)
        self.glibc = glibc_translit(inputs)
        self.memo = {}

    def text(self, cp, depth=0):
        if cp in self.fixed:
            return self.fixed[cp]
        if 0x20 <= cp < 0x7F:
            return chr(cp)
        if cp in self.memo:
            return self.memo[cp]
        if depth > 4:
            return None
        result = self.derive(cp, depth)
        self.memo[cp] = result if good(result) else None
        return self.memo[cp]

    def spell(self, cps, depth):
        """The texts of cps one after another, combining marks dropped; None when one
        of them has none."""
        parts = []
        for cp in cps:
            if UCD.category(chr(cp)).startswith('M'):
                continue
            part = self.text(cp, depth + 1)
            if part is None:
                return None
            parts.append(part)
        return ''.join(parts) if parts else None

    def from_glibc(self, cp, depth):
        for alternative in self.glibc.get(cp, ()):
            if alternative == [cp]:
                continue
            text = self.spell(alternative, depth)
            if good(text) and text:
                return text
        return None

    def from_decomposition(self, cp, depth):
        decomposed = UCD.normalize('NFKD', chr(cp))
        if decomposed == chr(cp):
            return None
        text = self.spell([ord(c) for c in decomposed], depth)
        return text if good(text) and text else None

    def from_rfc1345(self, cp):
        text = self.rfc.get(cp)
        if text is None or not printable(text):
            return None
        name = UCD.name(chr(cp), '')
        # Cyrillic mnemonics mark the letter with '='; the letter alone reads as Latin.
        if name.startswith('CYRILLIC') and len(text) == 2 and text[1] == '=' \
                and text[0].isalpha():
            return text[0]
        return text

    @staticmethod
    def from_name(cp):
        """Ethiopic syllables spell themselves ("ETHIOPIC SYLLABLE LAA"); an Armenian
        letter is the sound its name starts with ("GHAD" gh, "AYB" a)."""
        name = UCD.name(chr(cp), '')
        words = name.split()
        if len(words) < 3 or not words[-1].isalpha():
            return None
        if name.startswith('ETHIOPIC SYLLABLE'):
            return words[-1].lower()
        if name.startswith(('ARMENIAN SMALL LETTER', 'ARMENIAN CAPITAL LETTER')):
            m = re.match(r'[^AEIOU]+|[AEIOU]', words[-1])
            sound = m.group(0).lower()
            return sound if words[1] == 'SMALL' else sound.capitalize()
        return None

    @staticmethod
    def from_box_name(cp):
        """A line-drawing character as the ASCII line it draws."""
        name = UCD.name(chr(cp), '')
        if not name.startswith('BOX DRAWINGS'):
            return None
        if 'DIAGONAL' in name:
            return 'X' if 'CROSS' in name else '/' if 'UPPER RIGHT' in name else '\\'
        horizontal = 'HORIZONTAL' in name or name.endswith(('LEFT', 'RIGHT'))
        vertical = 'VERTICAL' in name or name.endswith(('UP', 'DOWN'))
        if ' AND ' in name or (horizontal and vertical) or 'ARC' in name:
            return '+'
        if horizontal:
            return '=' if 'DOUBLE' in name and 'DASH' not in name else '-'
        if vertical:
            return '|'
        return None

    def derive(self, cp, depth):
        """Latin letters lose their marks (the decomposition, else the base letter of
        the name, else the RFC 1345 mnemonic); Greek letters take their base letter's
        mnemonic, other letters their own mnemonic, else their decomposition or, for
        Armenian and Ethiopic, their names; symbols, punctuation and box drawing take
        glibc's transliteration first."""
        c = chr(cp)
        name = UCD.name(c, '')
        category = UCD.category(c)
        if category == 'Cn':
            return None
        if name.startswith('LATIN ') and category.startswith('L'):
            text = self.from_decomposition(cp, depth)
            if text:
                return text
            m = SINGLE_LETTER_NAME.match(name)
            if m:
                return m.group(2).lower() if m.group(1) == 'SMALL' else m.group(2)
            return self.from_rfc1345(cp) or self.from_glibc(cp, depth) \
                or self.from_latin_name(name)
        if category.startswith('L') and name.startswith('GREEK'):
            # Accents and breathings go: the base letter's mnemonic.
            return self.from_decomposition(cp, depth) or self.from_rfc1345(cp)
        if category.startswith('L'):
            # Mnemonics keep what a decomposition would lose (kana voicing, short i).
            return self.from_rfc1345(cp) or self.from_decomposition(cp, depth) \
                or self.from_name(cp) or self.from_glibc(cp, depth)
        return self.from_glibc(cp, depth) or self.from_box_name(cp) \
            or self.from_rfc1345(cp) or self.from_decomposition(cp, depth)

    @staticmethod
    def from_latin_name(name):
        """The letter's own name: "LATIN SMALL LETTER TURNED A" gives "a", "LATIN
        SMALL LETTER EZH WITH TAIL" gives "ezh"."""
        words = name.split(' WITH ')[0].split()
        for marker in ('LETTER', 'LIGATURE'):
            if marker in words:
                words = words[words.index(marker) + 1:]
                break
        if not words:
            return None
        word = words[-1] if len(words[-1]) == 1 or len(''.join(words)) > TRANSLIT_MAX \
            else ''.join(words)
        small = 'SMALL' in name.split()
        return word.lower() if small else word.capitalize()


def translit_rows(tr, codepage_points, entity_points, entity_names):
    wanted = set(tr.fixed)
    for first, last in TRANSLIT_BLOCKS:
        wanted.update(range(first, last + 1))
    wanted.update(cp for cp in codepage_points if cp > 0x7F)
    wanted.update(cp for cp in entity_points if cp > 0xFF)
    rows = {}
    for cp in sorted(wanted):
        text = tr.text(cp)
        if text is None and cp in entity_names and cp > 0xFF:
            # Nothing spells the character: the entity name says what it is.
            text = entity_names[cp]
        # C1 controls go through the C1 substitution table instead.
        if text is not None and not (0x20 <= cp < 0x7F) and not (0x80 <= cp <= 0x9F):
            rows[cp] = text
    for cp in entity_points:
        if cp > 0xFF and cp not in rows:
            fail('entity character U+%04X has no transliteration' % cp)
    for cp, text in rows.items():
        if len(text) > TRANSLIT_MAX or not (printable(text) or cp == 0xA0):
            fail('bad transliteration for U+%04X: %r' % (cp, text))
    return sorted(rows.items())


# Output ---------------------------------------------------------------------------------

def c_string(text):
    out = []
    for ch in text.encode('latin-1'):
        if ch in (0x22, 0x5C):
            out.append('\\' + chr(ch))
        elif 0x20 <= ch < 0x7F:
            out.append(chr(ch))
        else:
            out.append('\\%03o' % ch)
    return '"' + ''.join(out) + '"'


def identifier(index):
    return 'codepage_%d' % index


def assert_sorted_unique(w, table, row_type, key, wrap=''):
    """A static_assert that the rows of table rise strictly in key."""
    w('static_assert(std::adjacent_find(std::begin(%s), std::end(%s),' % (table, table))
    w('                                 [](const %s &a, const %s &b) {' % (row_type, row_type))
    w('                                     return %s(a.%s) >= %s(b.%s); }) =='
      % (wrap, key, wrap, key))
    w('              std::end(%s));' % table)


def write_header(w, inputs):
    w('// Generated by tools/gen_charsets.py; do not edit: change the script or its overrides.')
    w('// Inputs:')
    packages = {'charmap': 'locales', 'translit': 'locales', 'entities': 'sgml-data',
                'digraphs': 'vim-runtime'}
    for kind, path in sorted(inputs, key=lambda item: item[1]):
        package = packages.get(kind)
        shown = os.path.relpath(path, os.path.dirname(TOOLS)) if kind == 'overlay' else path
        if package:
            w('//   %s (%s %s)' % (shown, package, package_version(package)))
        else:
            w('//   %s' % shown)
    w('//   tools/charset_overrides.txt')
    w('//   html.entities, unicodedata %s, str.upper (python3 %s, Unicode %s)'
      % (UCD.unidata_version, package_version('python3'), unicodedata.unidata_version))
    w('// Regenerate: python3 tools/gen_charsets.py --out html/charset_data.cpp')
    w('#include "html/charset_data.h"')
    w('')
    w('#include <algorithm>')
    w('#include <string_view>')


def write_codepages(w, ov, tables):
    w('')
    w('namespace {')
    w('')
    w('// Codepage character tables: {byte, code point} for bytes 0x80-0xFF, then {0, 0}.')
    for i in range(CODEPAGE_COUNT):
        rows = tables[i]
        if rows is None:
            continue
        w('')
        w('// %s' % ov.codepages[i][1])
        w('constexpr codepage_char %s_chars[] = {' % identifier(i))
        items = list(rows.items())
        for start in range(0, len(items), 4):
            chunk = items[start:start + 4]
            w('    ' + ' '.join('{0x%02X, 0x%04X},' % (b, cp) for b, cp in chunk))
        w('    {0, 0},')
        w('};')
    w('')
    w('// Aliases: the MIME name first, then every name a document may use.')
    for i in range(CODEPAGE_COUNT):
        aliases = ov.codepages[i][2]
        w('constexpr const char *%s_aliases[] = {%s, nullptr};'
          % (identifier(i), ', '.join(c_string(a) for a in aliases)))
    w('')
    w('}  // namespace')
    w('')
    w('// display_name, aliases, chars (nullptr for UTF-8)')
    w('const codepage_row codepage_table[CODEPAGE_COUNT] = {')
    for i in range(CODEPAGE_COUNT):
        chars = '%s_chars' % identifier(i) if tables[i] is not None else 'nullptr'
        w('    {%s, %s_aliases, %s},' % (c_string(ov.codepages[i][1]), identifier(i), chars))
    w('};')


def write_searched_tables(w, cases, entities, translit):
    w('')
    w('// code point, simple upper case')
    w('constexpr case_pair case_pair_table[CASE_PAIR_COUNT] = {')
    for cp, upper in cases:
        w('    {0x%04X, 0x%04X},' % (cp, upper))
    w('};')
    assert_sorted_unique(w, 'case_pair_table', 'case_pair', 'code_point')
    w('')
    w('// name, code point; in byte order of the names')
    w('constexpr entity_row entity_table[ENTITY_COUNT] = {')
    for name, cp in entities:
        w('    {%s, 0x%04X},' % (c_string(name), cp))
    w('};')
    assert_sorted_unique(w, 'entity_table', 'entity_row', 'name', 'std::string_view')
    w('')
    w('// code point, 7-bit text')
    w('constexpr transliteration_row transliteration_table[TRANSLITERATION_COUNT] = {')
    for cp, text in translit:
        w('    {0x%04X, %s},' % (cp, c_string(text)))
    w('};')
    assert_sorted_unique(w, 'transliteration_table', 'transliteration_row', 'code_point')


def write_c1(w, c1):
    w('')
    w('// What the code points 0x80-0x9F stand for; -1: nothing.')
    w('constexpr int c1_substitution_table[32] = {')
    for start in range(0, 32, 8):
        w('    ' + ' '.join('%s,' % ('-1' if v < 0 else '0x%04X' % v)
                            for v in c1[start:start + 8]))
    w('};')


def render(ov, inputs):
    """The text of html/charset_data.cpp and the row counts of its searched tables."""
    if sorted(ov.codepages) != list(range(CODEPAGE_COUNT)):
        fail('the overrides must list codepages 0 to %d' % (CODEPAGE_COUNT - 1))
    if sorted(ov.c1) != list(range(0x80, 0xA0)):
        fail('the overrides must give every C1 substitution')
    tables = {i: codepage_rows(i, ov.codepages[i][0], ov, inputs) for i in ov.codepages}
    cases = case_pairs(ov)
    entities = entity_rows(ov, inputs)
    codepage_points = {cp for t in tables.values() if t for cp in t.values()}
    entity_names = {}
    for name, cp in entities:
        if len(name) <= TRANSLIT_MAX:
            entity_names.setdefault(cp, name)
    translit = translit_rows(Transliterator(ov, inputs), codepage_points,
                             [cp for _, cp in entities], entity_names)

    out = []
    write_header(out.append, inputs)
    write_codepages(out.append, ov, tables)
    write_searched_tables(out.append, cases, entities, translit)
    write_c1(out.append, [ov.c1[0x80 + i] for i in range(32)])
    return '\n'.join(out) + '\n', (len(cases), len(entities), len(translit))


# Kamenicky ------------------------------------------------------------------------------

def derive_kamenicky(path):
    data = bytes(range(0x80, 0x100))
    result = subprocess.run(['recode', '-f', 'KEYBCS2..UTF-8'], input=data,
                            capture_output=True, check=True).stdout.decode('utf-8')
    if len(result) != 128:
        fail('recode gave %d characters for 128 bytes' % len(result))
    version = package_version('recode')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('% Kamenicky (KEYBCS2), bytes 0x80-0xFF, in the lines of a glibc charmap.\n')
        f.write('%% Made once with recode %s: tools/gen_charsets.py --derive-kamenicky %s\n'
                % (version, os.path.relpath(path, os.path.dirname(TOOLS))))
        for byte, ch in zip(range(0x80, 0x100), result):
            f.write('<U%04X>     /x%02x         %s\n'
                    % (ord(ch), byte, unicodedata.name(ch, '')))


# Main -----------------------------------------------------------------------------------

VERSION_NOTE = re.compile(r' \((?:locales|sgml-data|vim-runtime|python3) [^)]*\)')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument('--out')
    group.add_argument('--check')
    group.add_argument('--derive-kamenicky')
    args = parser.parse_args()
    if args.derive_kamenicky:
        derive_kamenicky(args.derive_kamenicky)
        return 0
    inputs = set()
    text, counts = render(Overrides(OVERRIDES), inputs)
    header = os.path.join(os.path.dirname(TOOLS), 'html', 'charset_data.h')
    with open(header, encoding='utf-8') as f:
        declared = f.read()
    for name, count in zip(('CASE_PAIR_COUNT', 'ENTITY_COUNT', 'TRANSLITERATION_COUNT'),
                           counts):
        if not re.search(r'\b%s = %d;' % (name, count), declared):
            fail('html/charset_data.h must declare %s = %d;' % (name, count))
    if args.out:
        with open(args.out, 'w', encoding='utf-8') as f:
            f.write(text)
        return 0
    with open(args.check, encoding='utf-8') as f:
        committed = f.read()
    if committed == text:
        return 0
    if VERSION_NOTE.sub('', committed) == VERSION_NOTE.sub('', text):
        # Only the package versions in the header moved: the data is the same.
        print('gen_charsets.py: %s is current; its input versions differ from the '
              'installed packages' % args.check)
        return 0
    diff = difflib.unified_diff(committed.splitlines(), text.splitlines(),
                                args.check, 'generated', lineterm='', n=1)
    for number, line in enumerate(diff):
        if number >= 60:
            print('...')
            break
        print(line)
    print('gen_charsets.py: %s is out of date; regenerate it with --out' % args.check)
    return 1


if __name__ == '__main__':
    sys.exit(main())
