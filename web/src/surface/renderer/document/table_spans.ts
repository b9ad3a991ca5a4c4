// A table cell spans no further than the rows its row group holds, however
// many its rowspan asks for: the web view makes room for all of them
// (65,534 at most) before it cuts the cell at the group's end, so 200 rows
// whose cells each asked for 65,534 held the reader's page until the guard
// stopped it at 20 s, its web process past a gigabyte. Each cell that asks
// for more rows than stand from its own to its group's end is given that
// many, as it is shown anyway.
const XHTML_NS = 'http://www.w3.org/1999/xhtml';

export function boundRowSpans(doc: Document): void {
  const cells = Array.from(doc.querySelectorAll('[rowspan]')).filter((el) => el.namespaceURI === XHTML_NS && (el.localName === 'td' || el.localName === 'th'));
  if (!cells.length) return;
  // the rows still to come from each row of a group, itself included
  const rowsLeft = new Map<Element, number>();
  const counted = new Set<Element>();
  for (const cell of cells) {
    const row = cell.parentElement;
    const group = row?.parentElement;
    if (!row || !group) continue;
    if (!counted.has(group)) {
      counted.add(group);
      const rows = Array.from(group.children).filter((el) => el.namespaceURI === XHTML_NS && el.localName === 'tr');
      rows.forEach((r, i) => rowsLeft.set(r, rows.length - i));
    }
    const left = rowsLeft.get(row);
    const asked = parseInt(cell.getAttribute('rowspan') ?? '', 10);
    if (left !== undefined && asked > left) cell.setAttribute('rowspan', String(left));
  }
}
