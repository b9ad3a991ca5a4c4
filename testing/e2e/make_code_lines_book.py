"""Writes code-lines.epub into OUT: one short page of program code set as
pandoc sets it (each line of a <pre> an inline block, the code wrapped at
spaces), whose second line is one word of 88 letters, longer than a column
of the reader's page, then a line of text: all of it less than a column.
  make_code_lines_book.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import write_one_page_book  # noqa: E402

CSS = """pre > code.sourceCode { white-space: pre; position: relative; }
pre > code.sourceCode > span { display: inline-block; line-height: 1.25; }
.sourceCode { overflow: visible !important; white-space: pre-wrap !important; }
"""
LONG = "fetch('https://example.org/a/very/long/address/that/runs/on/past/the/edge/of/the/column');"
BODY = f"""<h1>Code</h1>
<div class="sourceCode"><pre class="sourceCode js"><code class="sourceCode javascript"><span id="l1">let tide = 1;</span>
<span id="l2">{LONG}</span>
<span id="l3">tide = 2;</span></code></pre></div>
<p>After the code.</p>"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_one_page_book(os.path.join(out, "code-lines.epub"), "Quay Code", "urn:uuid:2b8e6f41-7c3a-4d95-b0e2-9a5c1f7d3e86", BODY, CSS)


if __name__ == "__main__":
    main()
