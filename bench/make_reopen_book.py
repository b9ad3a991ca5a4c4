#!/usr/bin/env python3
"""The book of bench/reader_reopen_bench.sh in one of three shapes, as
Markdown for pandoc, with the block of its long chapter at which the saved
place lies:

  1mb       a chapter of 1 MB of text: 1,050 paragraphs of 1,000 letters,
            the place at paragraph 525 (its start with --at-start);
  90kb      a chapter of about 90 KB in the shape of a standards document:
            nested numbered sections, each with a short text, a list of
            criteria with links to the terms of a glossary in another
            chapter, notes and a small table; the place at 44 % of it;
  1mb-spec  the whole of a standards document of about 1.2 MB in one
            chapter, as a large specification made into an EPUB: the
            sections of 90kb with their glossary at the end of the same
            chapter, most of its bytes the links and classes around its words;
            the place at 44 % of it;
  wcag      a guidelines document of about 1.9 MB in one chapter, shaped as
            the W3C's accessibility guidelines are: principles, guidelines
            and success criteria as nested numbered sections, each criterion
            with its level, a definition list of its terms, notes and
            examples, a large table of the criteria per level after each
            principle and the glossary as one long definition list; the
            place at 44 % of it;
  338kb     a chapter of about 338 KB in the shape of an anthology of
            children's literature: stories and poems, paragraphs with
            footnote references, line blocks and headings, the notes at the
            end; the place at 41 % of it.

    make_reopen_book.py SHAPE OUT.md

prints the heading of the long chapter and the fraction of its blocks at
which the place lies ("Long 0.5").
"""
import random
import sys

shape, out_path = sys.argv[1], sys.argv[2]
random.seed(13)
vocabulary = [''.join(random.choice('abcdefghijklmnoprstuvwy') for _ in range(random.randint(2, 9)))
              for _ in range(3000)]


def words(size):
    text, out = 0, []
    while text < size:
        word = random.choice(vocabulary)
        out.append(word)
        text += len(word) + 1
    return ' '.join(out)


def paragraph(n, size=999):
    return f'P{n:04d} ' + words(size - 6) + '.'


parts = []
if shape == '1mb':
    parts.append('---\ntitle: Long Middle\nauthor: Quay Writer\n---\n')
    for chapter, count in (('Opening', 40), ('Long', 1050), ('Closing', 40)):
        parts.append(f'# {chapter}\n')
        parts.extend(paragraph(n) for n in range(count))
    heading, fraction = 'Long', 0.5
elif shape in ('90kb', '1mb-spec'):
    whole = shape == '1mb-spec'
    # The typography of a specification's text: quotes, dashes, arrows,
    # relations and the signs of its examples.
    marks = ['\u2019s', '\u201d', ' \u2014', '\u2026', ' \u2192', ' \u2265', ' \u00a7', ' \u00d7', ' \u2022', ' \u2713', ' \u00a9']
    parts.append('---\ntitle: Long Middle\nauthor: Quay Writer\n---\n')
    parts.append('# Introduction\n')
    parts.extend(paragraph(n, 400) for n in range(20))
    parts.append('# Long\n')
    terms = [f'term-{n}' for n in range(300 if whole else 60)]
    size, number = 0, 0
    while size < (800_000 if whole else 68_000):
        number += 1
        parts.append(f'## {number} Guideline {words(30)} {{#guideline-{number}}}\n')
        parts.append(paragraph(number, 300))
        for criterion in range(1, 5):
            number_text = f'{number}.{criterion}'
            parts.append(f'### {number_text} Criterion {words(20)} {{#sc-{number}-{criterion}}}\n')
            link = random.choice(terms)
            text = f'{words(150)} [{link}](#{link}) {words(80)}, see [{number}.1](#sc-{number}-1).'
            if whole:
                # A specification's markup: most of its bytes are the links
                # and classes around its words, not the words themselves.
                text = ' '.join(f'[{w}](#{random.choice(terms)} "{words(30)}"){{.term-ref .internal-link}}'
                                if i % 3 == 0 else w + random.choice(marks) if i % 7 == 1 else w
                                for i, w in enumerate(text.split(' ')))
            parts.append(text)
            parts.append('\n'.join(f'- **{words(12)}:** {words(100)} [{random.choice(terms)}](#{random.choice(terms)})'
                                   for _ in range(3)))
            parts.append(f'> Note: {words(120)}')
        parts.append('| Level | Criteria | Notes |\n|---|---|---|\n' +
                     '\n'.join(f'| {lvl} | {words(20)} | {words(40)} |' for lvl in ('A', 'AA', 'AAA')))
        size = sum(len(p) for p in parts)
    parts.append('## Glossary\n' if whole else '# Glossary\n')
    for term in terms:
        parts.append(f'[{term}]{{#{term}}}\n:   {words(200)}\n')
    heading, fraction = 'Long', 0.44
elif shape == 'wcag':
    parts.append('---\ntitle: Long Middle\nauthor: Quay Writer\n---\n')
    parts.append('# Introduction\n')
    parts.extend(paragraph(n, 500) for n in range(20))
    parts.append('# Long\n')
    terms = [f'term-{n}' for n in range(400)]
    size, principle, rows = 0, 0, []
    while size < 1_850_000:
        principle += 1
        parts.append(f'## Principle {principle}: {words(20)} {{#principle-{principle}}}\n')
        parts.append(paragraph(principle, 400))
        for guideline in range(1, 6):
            g = f'{principle}.{guideline}'
            parts.append(f'### Guideline {g} {words(30)} {{#guideline-{principle}-{guideline}}}\n')
            parts.append(words(250))
            for criterion in range(1, 6):
                c = f'{g}.{criterion}'
                level = ('A', 'AA', 'AAA')[criterion % 3]
                parts.append(f'#### Success Criterion {c} {words(18)} {{#sc-{principle}-{guideline}-{criterion}}}\n')
                parts.append(f'(Level {level})')
                parts.append(f'{words(200)} [{random.choice(terms)}](#{random.choice(terms)}) {words(120)}.')
                parts.append('\n\n'.join(f'**{words(10)}**\n:   {words(90)} [{random.choice(terms)}](#{random.choice(terms)})'
                                          for _ in range(3)))
                parts.append(f'> **Note:** {words(140)}')
                parts.append(f'> **Example:** {words(90)}')
                rows.append(f'| {c} | {level} | {words(16)} | {words(40)} |')
        parts.append('| Criterion | Level | Name | Intent |\n|---|---|---|---|\n' + '\n'.join(rows))
        rows = []
        size = sum(len(p) for p in parts)
    parts.append('## Glossary\n')
    for term in terms:
        parts.append(f'[{term}]{{#{term}}}\n:   {words(220)}\n\n    > **Note:** {words(60)}\n')
    heading, fraction = 'Long', 0.44
elif shape == '338kb':
    parts.append('---\ntitle: Long Middle\nauthor: Quay Writer\n---\n')
    parts.append('# Preface\n')
    parts.extend(paragraph(n, 600) for n in range(15))
    parts.append('# Long\n')
    size, note, story = 0, 0, 0
    notes = []
    while size < 286_000:
        story += 1
        parts.append(f'## Story {story}: {words(25)}\n')
        for n in range(8):
            text = paragraph(n, 700)
            if n % 3 == 1:
                note += 1
                text += f'[^n{note}]'
                notes.append(f'[^n{note}]: {words(160)}')
            parts.append(text)
        parts.append('\n'.join('| ' + words(40) for _ in range(12)))
        size = sum(len(p) for p in parts)
    parts.extend(notes)
    parts.append('# Afterword\n')
    parts.extend(paragraph(n, 600) for n in range(15))
    heading, fraction = 'Long', 0.41
else:
    sys.exit(f'unknown shape {shape}')

with open(out_path, 'w') as out:
    out.write('\n\n'.join(parts) + '\n')
print(heading, fraction)
