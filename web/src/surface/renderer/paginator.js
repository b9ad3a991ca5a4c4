// The paginator of foliate-js 1.0.1 (MIT License, Copyright (c) 2022 John
// Factotum), extended with the layout of very large sections one chunk at a
// time (./layout_chunks): the section's pages are those of its chunks, a
// page turn at a chunk's edge shows the next or previous chunk, and a
// position or range in a hidden chunk shows its chunk first. The visible
// range, the anchor and the relocation of a scroll are worked out after the
// frame that shows it (./pending_place), from the layout and the position
// it showed: the paginator dispatches "shown" at once and "relocate" then.
// A section of a megabyte of text or more opens laid out around the place it
// opens at, with that place at the top of its page, and whole after the
// frame that shows it. The next section is loaded and laid out out of sight
// while the reader reads this one, so that a page turn into it shows its
// first page in the next frame. A book read as one scroll has the sections
// around the shown one stacked above and below it (./section_stack).
import { LayoutChunks, SCRIPTS_ATTRIBUTE, SPLIT_ATTRIBUTE } from './layout_chunks'
import { answerPageQueries, PAGE_QUERIES_EVENT } from './page_queries'
import { PendingPlace } from './pending_place'
import { ScrollGuard } from './scroll_guard'
import { SectionStack } from './section_stack'
import { fixedPageSize, isSvgDocument } from './viewport_meta'

const wait = ms => new Promise(resolve => setTimeout(resolve, ms))

// A chunk entered at its start is first laid out with the text of a few
// pages (at most this much, which is many pages at any size), the rest once
// its first page has been painted and this long after, so as not to hold up
// the work that follows the paint.
const CHUNK_START_PAGES = 4
const CHUNK_START_BYTES = 32_768
// A section entered in its middle is first laid out from the place it opens
// at with this much text after it, a page or two at most sizes: the time of
// the layouts that put the place's line at the top of its page grows with
// the text laid out. A page the text laid out does not fill is laid out
// whole first.
const AROUND_BYTES = 8_192
const CHUNK_REST_DELAY_MS = 150
// The next section is loaded this long after the shown one has been painted
// and laid out whole.
const AHEAD_DELAY_MS = 50

const debounce = (f, wait, immediate) => {
    let timeout
    return (...args) => {
        const later = () => {
            timeout = null
            if (!immediate) f(...args)
        }
        const callNow = immediate && !timeout
        if (timeout) clearTimeout(timeout)
        timeout = setTimeout(later, wait)
        if (callNow) f(...args)
    }
}

const lerp = (min, max, x) => x * (max - min) + min
const easeOutQuad = x => 1 - (1 - x) * (1 - x)
const animate = (a, b, duration, ease, render) => new Promise(resolve => {
    let start
    const step = now => {
        start ??= now
        const fraction = Math.min(1, (now - start) / duration)
        render(lerp(a, b, ease(fraction)))
        if (fraction < 1) requestAnimationFrame(step)
        else resolve()
    }
    requestAnimationFrame(step)
})

// collapsed range doesn't return client rects sometimes (or always?)
// try make get a non-collapsed range or element
const uncollapse = range => {
    if (!range?.collapsed) return range
    const { endOffset, endContainer } = range
    if (endContainer.nodeType === 1) {
        const node = endContainer.childNodes[endOffset]
        if (node?.nodeType === 1) return node
        return endContainer
    }
    if (endOffset + 1 < endContainer.length) range.setEnd(endContainer, endOffset + 1)
    else if (endOffset > 1) range.setStart(endContainer, endOffset - 1)
    else return endContainer.parentNode
    return range
}

const makeRange = (doc, node, start, end = start) => {
    const range = doc.createRange()
    range.setStart(node, start)
    range.setEnd(node, end)
    return range
}

// use binary search to find an offset value in a text node
const bisectNode = (doc, node, cb, start = 0, end = node.nodeValue.length) => {
    if (end - start === 1) {
        const result = cb(makeRange(doc, node, start), makeRange(doc, node, end))
        return result < 0 ? start : end
    }
    const mid = Math.floor(start + (end - start) / 2)
    const result = cb(makeRange(doc, node, start, mid), makeRange(doc, node, mid, end))
    return result < 0 ? bisectNode(doc, node, cb, start, mid)
        : result > 0 ? bisectNode(doc, node, cb, mid, end) : mid
}

const { SHOW_ELEMENT, SHOW_TEXT, SHOW_CDATA_SECTION,
    FILTER_ACCEPT, FILTER_REJECT, FILTER_SKIP } = NodeFilter

const filter = SHOW_ELEMENT | SHOW_TEXT | SHOW_CDATA_SECTION

// needed cause there seems to be a bug in `getBoundingClientRect()` in Firefox
// where it fails to include rects that have zero width and non-zero height
// (CSSOM spec says "rectangles [...] of which the height or width is not zero")
// which makes the visible range include an extra space at column boundaries
const getBoundingClientRect = target => {
    let top = Infinity, right = -Infinity, left = Infinity, bottom = -Infinity
    for (const rect of target.getClientRects()) {
        left = Math.min(left, rect.left)
        top = Math.min(top, rect.top)
        right = Math.max(right, rect.right)
        bottom = Math.max(bottom, rect.bottom)
    }
    return new DOMRect(left, top, right - left, bottom - top)
}

const getVisibleRange = (doc, start, end, mapRect, hidden) => {
    // first get all visible nodes
    const acceptNode = node => {
        const name = node.localName?.toLowerCase()
        // ignore all scripts, styles, and their children
        if (name === 'script' || name === 'style') return FILTER_REJECT
        if (node.nodeType === 1) {
            // the elements of hidden chunks have no boxes at all
            if (hidden?.(node)) return FILTER_REJECT
            const { left, right } = mapRect(node.getBoundingClientRect())
            // no need to check child nodes if it's completely out of view
            if (right < start || left > end) return FILTER_REJECT
            // elements must be completely in view to be considered visible
            // because you can't specify offsets for elements
            if (left >= start && right <= end) return FILTER_ACCEPT
            // TODO: it should probably allow elements that do not contain text
            // because they can exceed the whole viewport in both directions
            // especially in scrolled mode
        } else {
            // ignore empty text nodes
            if (!node.nodeValue?.trim()) return FILTER_SKIP
            // create range to get rect
            const range = doc.createRange()
            range.selectNodeContents(node)
            const { left, right } = mapRect(range.getBoundingClientRect())
            // it's visible if any part of it is in view
            if (right >= start && left <= end) return FILTER_ACCEPT
        }
        return FILTER_SKIP
    }
    const walker = doc.createTreeWalker(doc.body, filter, { acceptNode })
    const nodes = []
    for (let node = walker.nextNode(); node; node = walker.nextNode())
        nodes.push(node)

    // we're only interested in the first and last visible nodes
    const from = nodes[0] ?? doc.body
    const to = nodes[nodes.length - 1] ?? from

    // find the offset at which visibility changes
    const startOffset = from.nodeType === 1 ? 0
        : bisectNode(doc, from, (a, b) => {
            const p = mapRect(getBoundingClientRect(a))
            const q = mapRect(getBoundingClientRect(b))
            if (p.right < start && q.left > start) return 0
            return q.left > start ? -1 : 1
        })
    const endOffset = to.nodeType === 1 ? 0
        : bisectNode(doc, to, (a, b) => {
            const p = mapRect(getBoundingClientRect(a))
            const q = mapRect(getBoundingClientRect(b))
            if (p.right < end && q.left > end) return 0
            return q.left > end ? -1 : 1
        })

    const range = doc.createRange()
    range.setStart(from, startOffset)
    range.setEnd(to, endOffset)
    return range
}

// allows one to process rects as if they were LTR and horizontal
const rectMapper = ({ scrolled, vertical, rtl, margin, viewSize, pxSize }) => {
    if (scrolled) return vertical
        ? ({ left, right }) =>
            ({ left: viewSize - right - margin, right: viewSize - left - margin })
        : ({ top, bottom }) => ({ left: top + margin, right: bottom + margin })
    return rtl
        ? ({ left, right }) =>
            ({ left: pxSize - right, right: pxSize - left })
        : vertical
            ? ({ top, bottom }) => ({ left: top, right: bottom })
            : f => f
}

const visibleRangeAt = (doc, geometry, hidden) => {
    const { scrolled, start, end, margin, rtl, size } = geometry
    if (scrolled) return getVisibleRange(doc, start + margin, end - margin, rectMapper(geometry), hidden)
    const signed = rtl ? -size : size
    return getVisibleRange(doc, start - signed, end - signed, rectMapper(geometry), hidden)
}

// A fixed page is seen whole; an SVG document is a picture, with no text
// to tell a place by.
const wholeRange = doc => {
    if (!doc.body) return null
    const range = doc.createRange()
    range.selectNodeContents(doc.body)
    return range
}

const selectionIsBackward = sel => {
    const range = document.createRange()
    range.setStart(sel.anchorNode, sel.anchorOffset)
    range.setEnd(sel.focusNode, sel.focusOffset)
    return range.collapsed
}

const setSelectionTo = (target, collapse) => {
    let range
    if (target.startContainer) range = target.cloneRange()
    else if (target.nodeType) {
        range = document.createRange()
        range.selectNode(target)
    }
    if (range) {
        const sel = range.startContainer.ownerDocument.defaultView.getSelection()
        sel.removeAllRanges()
        if (collapse === -1) range.collapse(true)
        else if (collapse === 1) range.collapse()
        sel.addRange(range)
    }
}

const getDirection = doc => {
    const { defaultView } = doc
    const { writingMode, direction } = defaultView.getComputedStyle(doc.body)
    const vertical = writingMode === 'vertical-rl'
        || writingMode === 'vertical-lr'
    const rtl = doc.body.dir === 'rtl'
        || direction === 'rtl'
        || doc.documentElement.dir === 'rtl'
    return { vertical, rtl }
}

// A horizontal section that sets no direction of its own, in a book whose
// pages progress right to left (a Japanese book's cover page, say), lays its
// pages out from the right, as the book turns them: the root, whose columns
// are the pages, goes right to left, and the body keeps the text's own
// direction. Returns whether it did.
const followBookDirection = (doc, { vertical, rtl }, bookDir) => {
    const root = doc.documentElement
    if (vertical || rtl || bookDir !== 'rtl' || root.hasAttribute('dir') || doc.body.hasAttribute('dir')) return false
    root.style.setProperty('direction', 'rtl', 'important')
    doc.body.style.setProperty('direction', 'ltr', 'important')
    return true
}

const getBackground = doc => {
    const bodyStyle = doc.defaultView.getComputedStyle(doc.body)
    return bodyStyle.backgroundColor === 'rgba(0, 0, 0, 0)'
        && bodyStyle.backgroundImage === 'none'
        ? doc.defaultView.getComputedStyle(doc.documentElement).background
        : bodyStyle.background
}

const makeMarginals = (length, part) => Array.from({ length }, () => {
    const div = document.createElement('div')
    const child = document.createElement('div')
    div.append(child)
    child.setAttribute('part', part)
    return div
})

// The nearest block box holding a node: the one whose top moves the node's
// line down the columns.
const blockOf = node => {
    let el = node.nodeType === 1 ? node : node.parentElement
    const win = node.ownerDocument?.defaultView
    while (el && el !== el.ownerDocument.body) {
        const display = win?.getComputedStyle(el).display ?? ''
        if (display && !display.startsWith('inline') && display !== 'contents') return el
        el = el.parentElement
    }
    return null
}

const setStylesImportant = (el, styles) => {
    const { style } = el
    for (const [k, v] of Object.entries(styles)) style.setProperty(k, v, 'important')
}

class View {
    #observer = new ResizeObserver(() => this.expand())
    #element = document.createElement('div')
    #iframe = document.createElement('iframe')
    #contentRange = document.createRange()
    #overlayer
    #overlayerPlace = null
    #vertical = false
    #rtl = false
    #column = true
    #size
    #layout = {}
    // the size of a fixed page (an SVG document, a section laid out at a
    // size of its own), which is shown whole, scaled into the view
    #fixed = null
    // `leadingColumn` gives the width of a blank column laid out before the
    // first page (0 for none).
    constructor({ container, onExpand, beforeExpand, leadingColumn }) {
        this.container = container
        this.onExpand = onExpand
        this.beforeExpand = beforeExpand
        this.leadingColumn = leadingColumn
        this.#iframe.setAttribute('part', 'filter')
        this.#element.append(this.#iframe)
        Object.assign(this.#element.style, {
            boxSizing: 'content-box',
            position: 'relative',
            overflow: 'hidden',
            flex: '0 0 auto',
            width: '100%', height: '100%',
            display: 'flex',
            justifyContent: 'center',
            alignItems: 'center',
        })
        Object.assign(this.#iframe.style, {
            overflow: 'hidden',
            border: '0',
            display: 'none',
            width: '100%', height: '100%',
        })
        // `allow-scripts` is needed for events because of WebKit bug
        // https://bugs.webkit.org/show_bug.cgi?id=218086
        this.#iframe.setAttribute('sandbox', 'allow-same-origin allow-scripts')
        this.#iframe.setAttribute('scrolling', 'no')
    }
    get element() {
        return this.#element
    }
    get document() {
        return this.#iframe.contentDocument
    }
    get fixed() {
        return !!this.#fixed
    }
    // `fixedOf` gives the size of a document shown as a fixed page, or null.
    async load(src, afterLoad, beforeRender, fixedOf) {
        if (typeof src !== 'string') throw new Error(`${src} is not string`)
        return new Promise(resolve => {
            this.#iframe.addEventListener('load', () => {
                const doc = this.document
                afterLoad?.(doc)

                // it needs to be visible for Firefox to get computed style
                this.#iframe.style.display = 'block'
                // a fixed page keeps its own background and direction
                this.#fixed = fixedOf?.(doc) ?? null
                const direction = this.#fixed ? { vertical: false, rtl: false } : getDirection(doc)
                const { vertical } = direction
                const rtl = !this.#fixed && followBookDirection(doc, direction, this.container.bookDir) || direction.rtl
                this.docBackground = this.#fixed ? '' : getBackground(doc)
                if (!this.#fixed) doc.body.style.background = 'none'
                const background = this.docBackground
                this.#iframe.style.display = 'none'

                this.#vertical = vertical
                this.#rtl = rtl

                this.#contentRange.selectNodeContents(doc.body ?? doc.documentElement)
                const layout = beforeRender?.({ vertical, rtl, background })
                this.#iframe.style.display = 'block'
                this.render(layout)
                this.#observer.observe(doc.body ?? doc.documentElement)

                // the resize observer above doesn't work in Firefox
                // (see https://bugzilla.mozilla.org/show_bug.cgi?id=1832939)
                // until the bug is fixed we can at least account for font load
                doc.fonts.ready.then(() => this.expand())

                resolve()
            }, { once: true })
            this.#iframe.src = src
        })
    }
    render(layout) {
        if (!layout || !this.document) return
        this.#column = layout.flow !== 'scrolled'
        this.#layout = layout
        if (this.#fixed) this.fixedPage()
        else if (this.#column) this.columnize(layout)
        else this.scrolled(layout)
    }
    // A fixed page is laid out at its own size and scaled to fit the view
    // whole: one page, with nothing of it on the pages beside it.
    fixedPage() {
        const { width, height } = this.#fixed
        Object.assign(this.#iframe.style, {
            width: `${width}px`, height: `${height}px`,
            flex: '0 0 auto', transformOrigin: 'center',
        })
        this.expand()
    }
    #fixedScale() {
        const view = this.#element.parentElement?.getBoundingClientRect()
        const { width, height } = this.#fixed
        const scale = view ? Math.min(view.width / width, view.height / height) : 1
        return Number.isFinite(scale) && scale > 0 ? scale : 1
    }
    #expandFixed() {
        const view = this.#element.parentElement?.getBoundingClientRect()
        const { width, height } = this.#fixed
        const scale = this.#fixedScale()
        this.#iframe.style.transform = `scale(${scale})`
        this.#element.style.padding = '0'
        this.#element.style.height = '100%'
        // the page sits on the middle one of three pages, as a section's
        // pages sit between two blank ones; scrolled, it is as tall as shown
        this.#size = view?.width ?? 0
        this.#element.style.width = this.#column ? `${this.#size * 3}px` : '100%'
        if (!this.#column) this.#element.style.height = `${height * scale}px`
        const box = this.#element.getBoundingClientRect()
        this.#placeOverlayer({
            margin: '0',
            left: `${(box.width - width) / 2}px`,
            top: `${(box.height - height) / 2}px`,
            width: `${width}px`, height: `${height}px`,
            transform: `scale(${scale})`, transformOrigin: 'center',
        })
    }
    scrolled({ margin, gap, columnWidth }) {
        const vertical = this.#vertical
        const doc = this.document
        setStylesImportant(doc.documentElement, {
            'box-sizing': 'border-box',
            'padding': vertical ? `${margin*1.5}px ${gap}px` : `0 ${gap}px`,
            'column-width': 'auto',
            'height': 'auto',
            'width': 'auto',
        })
        setStylesImportant(doc.body, {
            [vertical ? 'max-height' : 'max-width']: `${columnWidth}px`,
            'margin': 'auto',
        })
        this.setImageSize()
        this.expand()
    }
    columnize({ width, height, margin, gap, columnWidth }) {
        const vertical = this.#vertical
        this.#size = vertical ? height : width

        const doc = this.document
        // the book's orientation queries are about the page, not the frame
        // of all its columns
        if (answerPageQueries(doc, vertical ? width : columnWidth, vertical ? columnWidth : height))
            doc.dispatchEvent(new Event(PAGE_QUERIES_EVENT))
        setStylesImportant(doc.documentElement, {
            'box-sizing': 'border-box',
            'column-width': `${Math.trunc(columnWidth)}px`,
            'column-gap': vertical ? `${margin}px` : `${gap}px`,
            'column-fill': 'auto',
            ...(vertical
                ? { 'width': `${width}px` }
                : { 'height': `${height}px` }),
            'padding': vertical ? `${margin / 2}px ${gap}px` : `0 ${gap / 2}px`,
            'overflow': 'hidden',
            // force wrap long words
            'overflow-wrap': 'break-word',
            // reset some potentially problematic props
            'position': 'static', 'border': '0', 'margin': '0',
            'max-height': 'none', 'max-width': 'none',
            'min-height': 'none', 'min-width': 'none',
            // fix glyph clipping in WebKit
            '-webkit-line-box-contain': 'block glyphs replaced',
        })
        setStylesImportant(doc.body, {
            'max-height': 'none',
            'max-width': 'none',
            'margin': '0',
        })
        this.setImageSize()
        this.expand()
    }
    setImageSize() {
        const { width, height, margin } = this.#layout
        const vertical = this.#vertical
        const doc = this.document
        // a canvas is sized by the book as a picture is (and stays empty
        // when the book's scripts do not run), and an embedded frame, video,
        // object or plug-in is a box of the book's size too: each fits its
        // column the same way, or it runs on over the next column's text
        for (const el of doc.body.querySelectorAll('img, svg, video, canvas, iframe, object, embed, audio')) {
            // preserve max size if they are already set
            const { maxHeight, maxWidth } = doc.defaultView.getComputedStyle(el)
            setStylesImportant(el, {
                'max-height': vertical
                    ? (maxHeight !== 'none' && maxHeight !== '0px' ? maxHeight : '100%')
                    : `${height - margin * 2}px`,
                'max-width': vertical
                    ? `${width - margin * 2}px`
                    : (maxWidth !== 'none' && maxWidth !== '0px' ? maxWidth : '100%'),
                'object-fit': 'contain',
                'page-break-inside': 'avoid',
                'break-inside': 'avoid',
                'box-sizing': 'border-box',
            })
        }
    }
    // Lays the text out again with every line broken anew. The engine, when
    // text is moved down the columns by a few pixels time after time, keeps
    // some of the breaks it found at a column's end before (a heading that
    // is kept whole is left sliced by a pixel there), so that the page shows
    // its lines a pixel off where the same text laid out once shows them;
    // the lines broken anew fall where they do then. The columns' width
    // changes for a moment, and so does every line's.
    layOutAfresh() {
        const root = this.document?.documentElement
        if (!root || !this.#column || this.#fixed) return
        const { style } = root
        const [value, priority] = [style.getPropertyValue('padding-left'), style.getPropertyPriority('padding-left')]
        style.setProperty('padding-left', `${(parseFloat(value) || 0) + 1}px`, 'important')
        void root.offsetHeight
        style.setProperty('padding-left', value, priority)
        void root.offsetHeight
    }
    expand() {
        this.beforeExpand?.()
        const { documentElement } = this.document
        if (this.#fixed) this.#expandFixed()
        else if (this.#column) {
            const side = this.#vertical ? 'height' : 'width'
            const otherSide = this.#vertical ? 'width' : 'height'
            if (!this.#vertical) this.#padStart(this.leadingColumn?.() ?? 0)
            const contentRect = this.#contentRange.getBoundingClientRect()
            const rootRect = documentElement.getBoundingClientRect()
            // offset caused by column break at the start of the page
            // which seem to be supported only by WebKit and only for horizontal writing
            const contentStart = this.#vertical ? 0
                : this.#rtl ? rootRect.right - contentRect.right : contentRect.left - rootRect.left
            const contentSize = contentStart + contentRect[side]
            const pageCount = Math.ceil(contentSize / this.#size)
            const expandedSize = pageCount * this.#size
            this.#element.style.padding = '0'
            this.#iframe.style[side] = `${expandedSize}px`
            this.#element.style[side] = `${expandedSize + this.#size * 2}px`
            this.#iframe.style[otherSide] = '100%'
            this.#element.style[otherSide] = '100%'
            documentElement.style[side] = `${this.#size}px`
            this.#placeOverlayer({
                margin: '0',
                left: this.#vertical ? '0' : `${this.#size}px`,
                top: this.#vertical ? `${this.#size}px` : '0',
                [side]: `${expandedSize}px`,
            })
        } else {
            const side = this.#vertical ? 'width' : 'height'
            const otherSide = this.#vertical ? 'height' : 'width'
            const contentSize = documentElement.getBoundingClientRect()[side]
            const expandedSize = contentSize
            const { margin, gap } = this.#layout
            const padding = this.#vertical ? `0 ${gap}px` : `${margin}px 0`
            this.#element.style.padding = padding
            this.#iframe.style[side] = `${expandedSize}px`
            this.#element.style[side] = `${expandedSize}px`
            this.#iframe.style[otherSide] = '100%'
            this.#element.style[otherSide] = '100%'
            this.#placeOverlayer({ margin: padding, left: '0', top: '0', [side]: `${expandedSize}px` })
        }
        this.onExpand()
    }
    // Room for a blank column before the first one: the columns keep their
    // width (the root's content box shrinks to one column, and the others
    // flow on after it at the same width and gap), each one column further
    // on, so the first page falls on the second column of its spread.
    #padStart(px) {
        const root = this.document?.documentElement
        const gap = this.#layout?.gap
        if (!root || !(gap >= 0)) return
        const start = this.#rtl ? 'padding-right' : 'padding-left'
        const end = this.#rtl ? 'padding-left' : 'padding-right'
        root.style.setProperty(start, `${gap / 2 + Math.max(0, px)}px`, 'important')
        root.style.setProperty(end, `${gap / 2}px`, 'important')
    }
    // The overlay covers the laid-out pages. A view laid out before its
    // overlay exists (a section prepared out of sight, then shown by a turn)
    // gives the overlay the place of its last layout when it is attached;
    // otherwise the overlay stays without a size and draws nothing.
    #placeOverlayer(place) {
        this.#overlayerPlace = place
        if (!this.#overlayer) return
        Object.assign(this.#overlayer.element.style, place)
        this.#overlayer.redraw()
    }
    set overlayer(overlayer) {
        this.#overlayer = overlayer
        this.#element.append(overlayer.element)
        if (this.#overlayerPlace) this.#placeOverlayer(this.#overlayerPlace)
    }
    get overlayer() {
        return this.#overlayer
    }
    destroy() {
        const doc = this.document
        if (doc) this.#observer.unobserve(doc.body ?? doc.documentElement)
    }
}

// NOTE: everything here assumes the so-called "negative scroll type" for RTL
export class Paginator extends HTMLElement {
    static observedAttributes = [
        'flow', 'gap', 'margin',
        'max-inline-size', 'max-block-size', 'max-column-count',
    ]
    #root = this.attachShadow({ mode: 'closed' })
    #observer = new ResizeObserver(() => this.render())
    #top
    #background
    #container
    #header
    #footer
    #view
    #vertical = false
    #rtl = false
    #margin = 0
    #index = -1
    #anchor = 0 // anchor view to a fraction (0-1), Range, or Element
    #justAnchored = false
    #locked = false // while true, prevent any further navigation
    #styles
    #styleMap = new WeakMap()
    #mediaQuery = matchMedia('(prefers-color-scheme: dark)')
    #mediaQueryListener
    #scrollBounds
    // where the pages were left by the paginator or the user: a scroll of
    // a book's script is put back
    #scrollGuard
    #touchState
    #touchScrolled
    #lastVisibleRange
    // the place of the last scroll, until it is worked out
    #place = new PendingPlace(what => this.#settlePlace(what))
    // the chunks of the shown section when it is laid out in chunks
    #chunks = null
    // while a chunk is being swapped in, expanding does not scroll
    #chunkSwitching = false
    // what waits for the shown section to be laid out whole
    #wholeWaiters = []
    #layoutKey
    // the page layout of the shown section, which the next one is laid out in
    #layout
    // the next section, loaded and laid out out of sight: { index, view,
    // chunks, ready, loaded, cancel, layoutKey }
    #ahead = null
    // a page turn asked for while another one was under way, made after it
    #pendingTurn = null
    // the anchor whose line is held at the top of a page while text is put
    // in before it (translations), with the block given space above it
    #held = null
    // while the flow is changed for the section about to be shown, the shown
    // one is not laid out again in it
    #takingFlow = false
    // the flow ('paginated' or 'scrolled') a section is shown in, when the
    // book's sections differ in it; null keeps the flow attribute's
    flowOf = null
    // while the held line is being moved, expanding does not scroll
    #holding = false
    // the anchor whose line cannot begin a column, left as near the top of
    // its page as it goes
    #nearTop = null
    // whether section `index` is read as part of one scroll with the
    // sections beside it; null reads each alone
    continuousOf = null
    // the sections stacked around the shown one, read as one scroll
    #stack = null
    // how far above the anchor the scroll stood when the anchor was taken
    // from it, kept when the sections are laid out again (stacked only)
    #lead = 0
    // a place jumped to that the scroll could not reach yet (near the end
    // of a section with none stacked after it so far), and where the scroll
    // stood in the section: { anchor, start }; gone to again once sections
    // are stacked, unless the reader has scrolled since
    #unreached = null
    constructor() {
        super()
        this.#root.innerHTML = `<style>
        :host {
            display: block;
            container-type: size;
        }
        :host, #top {
            box-sizing: border-box;
            position: relative;
            overflow: hidden;
            width: 100%;
            height: 100%;
        }
        #top {
            --_gap: 7%;
            --_margin: 48px;
            --_max-inline-size: 720px;
            --_max-block-size: 1440px;
            --_max-column-count: 2;
            --_max-column-count-portrait: 1;
            --_max-column-count-spread: var(--_max-column-count);
            --_half-gap: calc(var(--_gap) / 2);
            --_max-width: calc(var(--_max-inline-size) * var(--_max-column-count-spread));
            --_max-height: var(--_max-block-size);
            display: grid;
            grid-template-columns:
                minmax(var(--_half-gap), 1fr)
                var(--_half-gap)
                minmax(0, calc(var(--_max-width) - var(--_gap)))
                var(--_half-gap)
                minmax(var(--_half-gap), 1fr);
            grid-template-rows:
                minmax(var(--_margin), 1fr)
                minmax(0, var(--_max-height))
                minmax(var(--_margin), 1fr);
            &.vertical {
                --_max-column-count-spread: var(--_max-column-count-portrait);
                --_max-width: var(--_max-block-size);
                --_max-height: calc(var(--_max-inline-size) * var(--_max-column-count-spread));
            }
            @container (orientation: portrait) {
                & {
                    --_max-column-count-spread: var(--_max-column-count-portrait);
                }
                &.vertical {
                    --_max-column-count-spread: var(--_max-column-count);
                }
            }
        }
        #background {
            grid-column: 1 / -1;
            grid-row: 1 / -1;
        }
        #container {
            grid-column: 2 / 5;
            grid-row: 2;
            overflow: hidden;
        }
        :host([flow="scrolled"]) #container {
            grid-column: 1 / -1;
            grid-row: 1 / -1;
            overflow: auto;
        }
        #header {
            grid-column: 3 / 4;
            grid-row: 1;
        }
        #footer {
            grid-column: 3 / 4;
            grid-row: 3;
            align-self: end;
        }
        #header, #footer {
            display: grid;
            height: var(--_margin);
        }
        :is(#header, #footer) > * {
            display: flex;
            align-items: center;
            min-width: 0;
        }
        :is(#header, #footer) > * > * {
            width: 100%;
            overflow: hidden;
            white-space: nowrap;
            text-overflow: ellipsis;
            text-align: center;
            font-size: .75em;
            opacity: .6;
        }
        </style>
        <div id="top">
            <div id="background" part="filter"></div>
            <div id="header"></div>
            <div id="container" part="container"></div>
            <div id="footer"></div>
        </div>
        `

        this.#top = this.#root.getElementById('top')
        this.#background = this.#root.getElementById('background')
        this.#container = this.#root.getElementById('container')
        this.#header = this.#root.getElementById('header')
        this.#footer = this.#root.getElementById('footer')

        this.#observer.observe(this.#container)
        this.#scrollGuard = new ScrollGuard(this.#container)
        this.#scrollGuard.listen(document)
        const afterScroll = debounce(() => {
            if (this.scrolled) {
                if (this.#justAnchored) this.#justAnchored = false
                else this.#afterScroll('scroll')
            }
        }, 250)
        this.#container.addEventListener('scroll', () => {
            if (!this.#keepScroll()) return
            this.dispatchEvent(new Event('scroll'))
            afterScroll()
        })

        const opts = { passive: false }
        this.addEventListener('touchstart', this.#onTouchStart.bind(this), opts)
        this.addEventListener('touchmove', this.#onTouchMove.bind(this), opts)
        this.addEventListener('touchend', this.#onTouchEnd.bind(this))
        this.addEventListener('load', ({ detail: { doc } }) => {
            this.#scrollGuard.listen(doc, doc.defaultView?.frameElement)
            doc.addEventListener('touchstart', this.#onTouchStart.bind(this), opts)
            doc.addEventListener('touchmove', this.#onTouchMove.bind(this), opts)
            doc.addEventListener('touchend', this.#onTouchEnd.bind(this))
        })

        this.addEventListener('relocate', ({ detail }) => {
            if (!detail.range) return
            if (detail.reason === 'selection') setSelectionTo(this.#anchor, 0)
            else if (detail.reason === 'navigation') {
                if (this.#anchor === 1) setSelectionTo(detail.range, 1)
                else if (typeof this.#anchor === 'number')
                    setSelectionTo(detail.range, -1)
                else setSelectionTo(this.#anchor, -1)
            }
        })
        const checkPointerSelection = debounce((range, sel) => {
            if (!sel.rangeCount) return
            const selRange = sel.getRangeAt(0)
            const backward = selectionIsBackward(sel)
            if (backward && selRange.compareBoundaryPoints(Range.START_TO_START, range) < 0)
                this.prev()
            else if (!backward && selRange.compareBoundaryPoints(Range.END_TO_END, range) > 0)
                this.next()
        }, 700)
        this.addEventListener('load', ({ detail: { doc } }) => {
            let isPointerSelecting = false
            doc.addEventListener('pointerdown', () => isPointerSelecting = true)
            doc.addEventListener('pointerup', () => isPointerSelecting = false)
            let isKeyboardSelecting = false
            doc.addEventListener('keydown', () => isKeyboardSelecting = true)
            doc.addEventListener('keyup', () => isKeyboardSelecting = false)
            doc.addEventListener('selectionchange', () => {
                if (this.scrolled) return
                this.#place.settle()
                const range = this.#lastVisibleRange
                if (!range) return
                const sel = doc.getSelection()
                if (!sel.rangeCount) return
                if (isPointerSelecting && sel.type === 'Range')
                    checkPointerSelection(range, sel)
                else if (isKeyboardSelecting) {
                    const selRange = sel.getRangeAt(0).cloneRange()
                    const backward = selectionIsBackward(sel)
                    if (!backward) selRange.collapse()
                    this.#scrollToAnchor(selRange)
                }
            })
            doc.addEventListener('focusin', e => this.scrolled ? null :
                // NOTE: `requestAnimationFrame` is needed in WebKit
                requestAnimationFrame(() => this.#scrollToAnchor(e.target)))
        })

        this.#mediaQueryListener = () => {
            if (!this.#view) return
            this.#replaceBackground(this.#view.docBackground, this.columnCount)
        }
        this.#mediaQuery.addEventListener('change', this.#mediaQueryListener)
    }
    attributeChangedCallback(name, _, value) {
        this.#place.settle()
        switch (name) {
            case 'flow':
                this.#scrollGuard.reset()
                if (!this.#takingFlow) this.render()
                break
            case 'gap':
            case 'margin':
            case 'max-block-size':
            case 'max-column-count':
                this.#top.style.setProperty('--_' + name, value)
                this.render()
                break
            case 'max-inline-size':
                // needs explicit `render()` as it doesn't necessarily resize
                this.#top.style.setProperty('--_' + name, value)
                this.render()
                break
        }
    }
    open(book) {
        this.bookDir = book.dir
        this.sections = book.sections
        this.bookViewport = book.rendition?.viewport
        book.transformTarget?.addEventListener('data', ({ detail }) => {
            if (detail.type !== 'text/css') return
            const w = innerWidth
            const h = innerHeight
            detail.data = Promise.resolve(detail.data).then(data => data
                // unprefix as most of the props are (only) supported unprefixed
                .replace(/(?<=[{\s;])-epub-/gi, '')
                // replace vw and vh as they cause problems with layout
                .replace(/(\d*\.?\d+)vw/gi, (_, d) => parseFloat(d) * w / 100 + 'px')
                .replace(/(\d*\.?\d+)vh/gi, (_, d) => parseFloat(d) * h / 100 + 'px')
                // `page-break-*` unsupported in columns; replace with `column-break-*`
                .replace(/page-break-(after|before|inside)\s*:/gi, (_, x) =>
                    `-webkit-column-break-${x}:`)
                .replace(/break-(after|before|inside)\s*:\s*(avoid-)?page/gi, (_, x, y) =>
                    `break-${x}: ${y ?? ''}column`))
        })
    }
    // How section `index` is shown as a fixed page: an SVG document, or a
    // section the book lays out at a size of its own (pre-paginated), at
    // its size; without one, at the size of the view.
    #fixedPageOf(index) {
        const prePaginated = this.sections[index]?.layout === 'pre-paginated'
        return doc => {
            if (!prePaginated && !isSvgDocument(doc)) return null
            const size = fixedPageSize(doc, prePaginated ? this.bookViewport : undefined)
            if (size) return size
            const { width, height } = this.#container.getBoundingClientRect()
            return { width, height }
        }
    }
    #createView() {
        this.#place.settle()
        this.#held = null
        this.#dropAhead()
        this.#dropStack()
        this.#unreached = null
        if (this.#view) {
            this.#view.destroy()
            this.#container.removeChild(this.#view.element)
        }
        this.#chunks = null
        this.#laidOutWhole()
        this.#view = new View({
            container: this,
            beforeExpand: () => this.#place.settle(),
            onExpand: () => this.#onExpand(),
            leadingColumn: () => this.#leadingColumn(),
        })
        this.#container.append(this.#view.element)
        return this.#view
    }
    // A section whose first page asks for the side of a two-page spread
    // that its columns do not begin on (the second, in the order its pages
    // go) leaves the first column blank: the width of a column and its gap,
    // while the section's start is laid out.
    #leadingColumn() {
        const side = this.getAttribute('first-page-side')
        if (side !== 'left' && side !== 'right') return 0
        if (this.scrolled || this.#vertical || this.columnCount !== 2) return 0
        if (side === (this.#rtl ? 'right' : 'left')) return 0
        const chunks = this.#chunks
        if (chunks && (chunks.shown !== 0 || chunks.leading)) return 0
        return this.size / 2
    }
    #onExpand() {
        this.#measureChunk()
        if (!this.#chunks?.partial) this.#laidOutWhole()
        if (!this.#chunkSwitching && !this.#holding && this.#anchorShown()) this.#scrollToAnchor(this.#anchor)
    }
    // Whether the anchor is in the shown section; a section stacked into
    // the shown place has none until its place is worked out.
    #anchorShown() {
        if (!this.#stack) return true
        const node = this.#anchor?.startContainer ?? this.#anchor
        return typeof this.#anchor === 'number' || node?.ownerDocument === this.#view?.document
    }
    // Starts, keeps or ends the stack of sections around the shown one: a
    // section read as part of one scroll, laid out whole, in horizontal
    // text.
    #stackAround() {
        const view = this.#view
        const chunks = this.#chunks
        const stacks = view && this.scrolled && !this.#vertical && !view.fixed
            && (!chunks || (chunks.count === 1 && !chunks.partial)) && !!this.continuousOf?.(this.#index)
        if (!stacks) return this.#dropStack()
        if (this.#stack?.shown.view === view) return this.#stack.fill()
        this.#dropStack()
        this.#stack = new SectionStack(this.#container, { index: this.#index, view, chunks }, {
            adjacent: (index, dir) => this.#adjacentIndex(dir, index),
            stacks: index => !!this.continuousOf?.(index) && (this.flowOf?.(index) ?? 'scrolled') === 'scrolled',
            load: (index, mount) => this.#loadStacked(index, mount),
            release: ({ index, view }) => {
                view.destroy()
                view.element.remove()
                if (index !== this.#index) this.sections[index]?.unload?.()
            },
            scrolled: () => this.#followStack(),
            moved: position => this.#scrollGuard.moved(position),
            grown: () => {
                const unreached = this.#unreached
                this.#unreached = null
                if (unreached?.anchor === this.#anchor) this.#scrollToAnchor(unreached.anchor, 'navigation')
            },
        })
        this.#stack.fill()
    }
    #dropStack() {
        const stack = this.#stack
        this.#stack = null
        this.#lead = 0
        if (stack) this.#unreached = null
        stack?.destroy()
    }
    // Loads section `index` in a view of its own for the stack, laid out at
    // the shown section's layout, with the reader's styles and an overlay;
    // null when it cannot be stacked (it is read alone): a fixed page,
    // another direction, or a section in more than one chunk. The view is
    // put in its place in the stack (`mount`) before it loads, and the stack
    // lets go of it when it comes to nothing.
    async #loadStacked(index, mount) {
        const view = new View({ container: this, beforeExpand: () => {}, onExpand: () => this.#stack?.resized(view) })
        mount(view)
        let direction = null
        let chunks = null
        const afterLoad = doc => {
            this.#addStyleSlots(doc)
            this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }))
            chunks = this.#splitLarge(doc, index)
            chunks?.showRest()
        }
        const beforeRender = ({ vertical, rtl }) => {
            direction = { vertical, rtl }
            return this.#layout
        }
        try {
            const src = await this.sections[index].load()
            if (!this.#stack) return null
            await view.load(src, afterLoad, beforeRender, this.#fixedPageOf(index))
        } catch (e) {
            console.warn(e)
            return null
        }
        if (!this.#stack || !view.document || view.fixed || (chunks && chunks.count !== 1)
            || direction?.vertical || direction?.rtl !== this.#rtl) return null
        view.chunks = chunks
        this.dispatchEvent(new CustomEvent('create-overlayer', {
            detail: {
                doc: view.document, index,
                attach: overlayer => view.overlayer = overlayer,
            },
        }))
        return view
    }
    // Makes the stacked section a third of the way down the screen the
    // shown one, when the scroll has gone past a seam.
    #followStack() {
        const entry = this.#stack?.follower()
        if (!entry) return false
        this.#place.settle()
        this.#showStacked(entry)
        return true
    }
    // The stacked section `entry` takes the shown one's place: its view,
    // index and chunks; the one shown before stays stacked.
    #showStacked(entry) {
        const stack = this.#stack
        const old = stack.shown
        const oldView = this.#view
        old.chunks = this.#chunks
        oldView.beforeExpand = () => {}
        oldView.onExpand = () => this.#stack?.resized(oldView)
        const { view } = entry
        view.beforeExpand = () => this.#place.settle()
        view.onExpand = () => this.#onExpand()
        this.#held = null
        this.#view = view
        this.#index = entry.index
        this.#chunks = entry.chunks ?? view.chunks ?? null
        this.#anchor = null
        this.#lead = 0
        stack.show(entry)
    }
    // Whether the scroll goes on into a section stacked (or on its way) in
    // `dir` from the shown one.
    continuesInto(dir) {
        return !!this.#stack?.continues(dir)
    }
    // Loads the section after the shown one in a view of its own, hidden
    // below the shown one, and lays out its first pages at the page layout
    // of the shown one. Paginated horizontal text only: scrolled pages would
    // scroll into it.
    #prepareAhead() {
        const index = this.#adjacentIndex(1)
        if (index == null || !this.#view || !this.#layout || this.scrolled || this.#vertical) return
        if (this.flowOf?.(index) === 'scrolled') return
        if (this.#ahead?.index === index) return
        this.#dropAhead()
        const view = new View({ container: this, beforeExpand: () => {}, onExpand: () => {} })
        const ahead = { index, view, chunks: null, ready: false, layoutKey: this.#layoutKey, loaded: null }
        this.#ahead = ahead
        Object.assign(view.element.style, { visibility: 'hidden', pointerEvents: 'none' })
        view.element.inert = true
        this.#container.append(view.element)
        let direction = null
        const afterLoad = doc => {
            if (this.#ahead !== ahead) return
            this.#addStyleSlots(doc)
            this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }))
            ahead.chunks = this.#splitLarge(doc, index)
            if (ahead.chunks) this.#openAround(0, ahead.chunks, doc)
        }
        const beforeRender = ({ vertical, rtl }) => {
            direction = { vertical, rtl }
            return this.#layout
        }
        // a turn waiting for it goes on when it is let go of meanwhile
        const dropped = new Promise(resolve => ahead.cancel = () => resolve(false))
        ahead.loaded = Promise.race([dropped, Promise.resolve(this.sections[index].load())
            .then(src => this.#ahead === ahead ? view.load(src, afterLoad, beforeRender, this.#fixedPageOf(index)) : null)
            .then(() => {
                // a section written in another direction is laid out when shown
                ahead.ready = this.#ahead === ahead && !!view.document
                    && direction?.vertical === this.#vertical && direction?.rtl === this.#rtl
                // the pictures of its first pages are decoded before they are shown
                if (ahead.ready) for (const img of view.document.images ?? [])
                    if (!ahead.chunks || ahead.chunks.laidOut(img)) img.decode?.().catch(() => {})
                return ahead.ready
            }, () => false)])
    }
    // Lets go of the section loaded ahead, unless it is the one shown now.
    #dropAhead() {
        const ahead = this.#ahead
        if (!ahead) return
        this.#ahead = null
        ahead.cancel?.()
        ahead.view.destroy()
        ahead.view.element.remove()
        if (ahead.index !== this.#index) this.sections[ahead.index]?.unload?.()
    }
    // Prepares the next section once the shown one has been painted and laid
    // out whole.
    #prepareAheadAfterPaint() {
        this.#afterPaintWhole(() => this.#prepareAhead())
    }
    // Runs `run` once the shown section has been painted and laid out whole,
    // unless another one is shown by then.
    #afterPaintWhole(run) {
        const view = this.#view
        requestAnimationFrame(() => setTimeout(async () => {
            if (view !== this.#view) return
            await this.whole()
            if (view === this.#view) run()
        }, AHEAD_DELAY_MS))
    }
    // The view loaded ahead replaces the shown one, as the section at
    // `index`; false when it is not ready.
    #useAhead(index) {
        const ahead = this.#ahead
        if (!ahead?.ready || ahead.index !== index || !this.#view) return false
        this.#ahead = null
        this.#place.settle()
        this.#held = null
        const oldIndex = this.#index
        this.#view.destroy()
        this.#container.removeChild(this.#view.element)
        const { view } = ahead
        this.#chunks = ahead.chunks
        this.#laidOutWhole()
        view.beforeExpand = () => this.#place.settle()
        view.onExpand = () => this.#onExpand()
        view.element.style.visibility = ''
        view.element.style.pointerEvents = ''
        view.element.inert = false
        this.#view = view
        this.#index = index
        this.sections[oldIndex]?.unload?.()
        const layout = this.#beforeRender({ vertical: this.#vertical, rtl: this.#rtl, background: view.docBackground })
        if (this.#layoutKey !== ahead.layoutKey) {
            this.#chunkSwitching = true
            try {
                view.render(layout)
            } finally {
                this.#chunkSwitching = false
            }
        }
        this.dispatchEvent(new CustomEvent('create-overlayer', {
            detail: {
                doc: view.document, index,
                attach: overlayer => view.overlayer = overlayer,
            },
        }))
        return true
    }
    // Lets go of the section loaded ahead, which a change of the reader's
    // styles or fonts has made stale; it is loaded again later.
    forgetAhead() {
        if (!this.#ahead) return
        this.#dropAhead()
        this.#prepareAheadAfterPaint()
    }
    #replaceBackground(background, columnCount) {
        const doc = this.#view?.document
        if (!doc) return
        const htmlStyle = doc.defaultView.getComputedStyle(doc.documentElement)
        const themeBgColor = htmlStyle.getPropertyValue('--theme-bg-color')
        if (background && themeBgColor) {
            const parsedBackground = background.split(/\s(?=(?:url|rgb|hsl|#[0-9a-fA-F]{3,6}))/)
            parsedBackground[0] = themeBgColor
            background = parsedBackground.join(' ')
        }
        if (/cover.*fixed|fixed.*cover/.test(background)) {
            background = background.replace('cover', 'auto 100%').replace('fixed', '')
        }
        this.#background.innerHTML = ''
        this.#background.style.display = 'grid'
        this.#background.style.gridTemplateColumns = `repeat(${columnCount}, 1fr)`
        for (let i = 0; i < columnCount; i++) {
            const column = document.createElement('div')
            column.style.background = background
            column.style.width = '100%'
            column.style.height = '100%'
            this.#background.appendChild(column)
        }
    }
    #beforeRender({ vertical, rtl, background }) {
        this.#vertical = vertical
        this.#rtl = rtl
        this.#top.classList.toggle('vertical', vertical)

        const { width, height } = this.#container.getBoundingClientRect()
        const size = vertical ? height : width

        const style = getComputedStyle(this.#top)
        const maxInlineSize = parseFloat(style.getPropertyValue('--_max-inline-size'))
        const maxColumnCount = parseInt(style.getPropertyValue('--_max-column-count-spread'))
        const margin = parseFloat(style.getPropertyValue('--_margin'))
        this.#margin = margin

        const g = parseFloat(style.getPropertyValue('--_gap')) / 100
        // The gap will be a percentage of the #container, not the whole view.
        // This means the outer padding will be bigger than the column gap. Let
        // `a` be the gap percentage. The actual percentage for the column gap
        // will be (1 - a) * a. Let us call this `b`.
        //
        // To make them the same, we start by shrinking the outer padding
        // setting to `b`, but keep the column gap setting the same at `a`. Then
        // the actual size for the column gap will be (1 - b) * a. Repeating the
        // process again and again, we get the sequence
        //     x₁ = (1 - b) * a
        //     x₂ = (1 - x₁) * a
        //     ...
        // which converges to x = (1 - x) * a. Solving for x, x = a / (1 + a).
        // So to make the spacing even, we must shrink the outer padding with
        //     f(x) = x / (1 + x).
        // But we want to keep the outer padding, and make the inner gap bigger.
        // So we apply the inverse, f⁻¹ = -x / (x - 1) to the column gap.
        const gap = -g / (g - 1) * size

        const flow = this.getAttribute('flow')
        if (flow === 'scrolled') {
            // FIXME: vertical-rl only, not -lr
            this.setAttribute('dir', vertical ? 'rtl' : 'ltr')
            this.#top.style.padding = '0'
            const columnWidth = maxInlineSize

            this.heads = null
            this.feet = null
            this.#header.replaceChildren()
            this.#footer.replaceChildren()

            return this.#laidOut({ flow, margin, gap, columnWidth })
        }

        const divisor = Math.min(maxColumnCount, Math.ceil(size / maxInlineSize))
        const columnWidth = vertical ? (size / divisor - margin) : (size / divisor - gap)
        this.setAttribute('dir', rtl ? 'rtl' : 'ltr')

        // set background to `doc` background
        // this is needed because the iframe does not fill the whole element
        this.columnCount = divisor
        this.#replaceBackground(background, this.columnCount)

        const marginalDivisor = vertical
            ? Math.min(2, Math.ceil(width / maxInlineSize))
            : divisor
        const marginalStyle = {
            gridTemplateColumns: `repeat(${marginalDivisor}, 1fr)`,
            gap: `${gap}px`,
            direction: this.bookDir === 'rtl' ? 'rtl' : 'ltr',
        }
        Object.assign(this.#header.style, marginalStyle)
        Object.assign(this.#footer.style, marginalStyle)
        const heads = makeMarginals(marginalDivisor, 'head')
        const feet = makeMarginals(marginalDivisor, 'foot')
        this.heads = heads.map(el => el.children[0])
        this.feet = feet.map(el => el.children[0])
        this.#header.replaceChildren(...heads)
        this.#footer.replaceChildren(...feet)

        return this.#laidOut({ height, width, margin, gap, columnWidth })
    }
    // A new page layout makes every chunk's page count a guess again.
    #laidOut(layout) {
        const key = JSON.stringify(layout)
        if (key !== this.#layoutKey) {
            this.#layoutKey = key
            this.#chunks?.pages.forget()
        }
        this.#layout = layout
        return layout
    }
    #measureChunk() {
        const chunks = this.#chunks
        if (!chunks || !this.#view || chunks.partial) return
        chunks.pages.measure(chunks.shown, this.scrolled ? this.viewSize / this.size : this.pages - 2)
    }
    #moreChunks(dir) {
        const chunks = this.#chunks
        if (!chunks) return false
        return dir < 0 ? chunks.shown > 0 : chunks.shown < chunks.count - 1
    }
    // Shows a chunk and lays it out (unless the section is still loading,
    // before its first layout); false when it was shown already. Entered at
    // its start, the chunk is laid out up to its first pages at once and
    // whole after the frame that shows them.
    #showChunk(chunk, layOut = true, atStart = false) {
        this.#place.settle()
        const chunks = this.#chunks
        const perPage = chunks.pages.bytesPerPage() ?? CHUNK_START_BYTES
        const startBytes = Math.min(CHUNK_START_BYTES, CHUNK_START_PAGES * perPage)
        if (!(atStart && layOut ? chunks.showStart(chunk, startBytes) : chunks.show(chunk))) return false
        if (!layOut) return true
        this.#chunkSwitching = true
        try {
            this.#view.expand()
            // the first page is final only when the pages laid out go past it
            if (chunks.partial && (this.scrolled ? this.viewSize < 3 * this.size : this.pages - 2 < 2)
                && chunks.showRest()) this.#view.expand()
        } finally {
            this.#chunkSwitching = false
        }
        this.#layOutRestAfterPaint()
        return true
    }
    // Lays out the rest of a partly laid out chunk once its page has been
    // painted.
    #layOutRestAfterPaint() {
        const chunks = this.#chunks
        if (chunks?.partial) requestAnimationFrame(() => setTimeout(() => {
            if (chunks === this.#chunks) this.#layOutRest()
        }, CHUNK_REST_DELAY_MS))
    }
    #laidOutWhole() {
        for (const resolve of this.#wholeWaiters.splice(0)) resolve()
    }
    // Resolves once the shown section is laid out whole.
    whole() {
        if (!this.#chunks?.partial) return Promise.resolve()
        return new Promise(resolve => this.#wholeWaiters.push(resolve))
    }
    // Enters the chunk just shown, at the place a section opens at, with
    // only the text around that place: a section's start or a node.
    #openAround(target, chunks = this.#chunks, doc = this.#view?.document) {
        const perPage = chunks.pages.bytesPerPage() ?? AROUND_BYTES
        const bytes = Math.min(AROUND_BYTES, CHUNK_START_PAGES * perPage)
        const node = target?.startContainer ?? target
        if (target === 0) chunks.showAround(chunks.firstElement(chunks.shown), bytes)
        else if (node?.nodeType && node.ownerDocument === doc) chunks.showAround(node, bytes, target.startOffset ?? 0)
    }
    // Moves the text of a chunk laid out from a unit in its middle down the
    // columns so that the anchor's line begins a page: the page then shows
    // the text that it shows laid out whole, where the anchor began a page.
    // A layout that cannot be moved so (a vertical one) is laid out whole.
    #alignLead(anchor) {
        const chunks = this.#chunks
        if (!chunks?.leading || this.scrolled) return
        if (this.#vertical || !uncollapse(anchor)?.getClientRects) return this.#layOutRest()
        const switching = this.#chunkSwitching
        this.#chunkSwitching = true
        try {
            // a lead that still puts the line at the top of its page (or as
            // near it as the line can be) is kept; one that no longer does
            // once the text is laid out afresh is looked for again, once
            for (let round = 0; round < 2; round++) {
                const shift = this.#leadShift(anchor, Infinity)
                if (shift === 0 || (shift < 0 && this.#nearTop === anchor)) break
                chunks.setLead(0)
                this.#view.expand()
                if (!this.#shiftToPageStart(anchor, lead => chunks.setLead(lead))) return this.#layOutRest()
                this.#view.layOutAfresh()
            }
            // the line's page shows the text after it to the page's end
            if (chunks.endsEarly && this.#onLastPage(anchor)) this.#layOutRest()
        } finally {
            this.#chunkSwitching = switching
        }
    }
    // Whether the anchor lies on the last page laid out.
    #onLastPage(anchor) {
        const rects = uncollapse(anchor).getClientRects()
        const rect = Array.from(rects).find(r => r.width > 0 && r.height > 0) || rects[0]
        if (!rect) return false
        const page = Math.floor(this.#getRectMapper()(rect).left / this.size) + (this.#rtl ? -1 : 1)
        return Math.abs(page) >= this.pages - 2
    }
    // Keeps the line the shown page begins with at the top of a page while
    // text is put in or taken out before it (translations under the
    // paragraphs): pages fall at fixed offsets, so without help that line
    // would end up lower on an earlier page. The block holding the line gets
    // space above it until the line begins a page again; the book's own
    // elements stay as they are, so places worked out on them keep their
    // meaning. Held until the reader goes somewhere else.
    holdPlace() {
        this.#place.settle()
        const anchor = this.#anchor
        if (this.#held?.anchor === anchor) return
        this.#releaseHeld()
        const node = anchor?.startContainer ?? anchor
        if (this.scrolled || this.#vertical || !node?.nodeType
            || node.ownerDocument !== this.#view?.document) return
        const block = blockOf(node)
        if (!block) return
        const { style } = block
        this.#held = { anchor, block, padding: [style.getPropertyValue('padding-top'),
            style.getPropertyPriority('padding-top')] }
    }
    #releaseHeld() {
        const held = this.#held
        this.#held = null
        if (held) held.block.style.setProperty('padding-top', ...held.padding)
    }
    // Gives the held block the space above it that puts the held line at the
    // top of a page; a new anchor lets go of the hold first.
    #alignHeld(anchor) {
        const held = this.#held
        if (held.anchor !== anchor || !held.block.isConnected) return this.#releaseHeld()
        const holding = this.#holding
        this.#holding = true
        try {
            const { style } = held.block
            style.setProperty('padding-top', ...held.padding)
            this.#view.expand()
            const own = parseFloat(held.block.ownerDocument.defaultView
                ?.getComputedStyle(held.block).paddingTop ?? '') || 0
            this.#shiftToPageStart(anchor,
                space => style.setProperty('padding-top', `${own + space}px`, 'important'))
        } finally {
            this.#holding = holding
        }
    }
    // Moves the anchor's line down the columns with the space that `put`
    // puts before it, until the line begins a page: true once it does. The
    // text does not move down by exactly the space given: a margin that the
    // old break swallowed comes back, or lines kept together go on with the
    // line. A line that went past the top of a page by that much is moved
    // back up by as much, rather than on to the next page, where the same
    // happens again. A line that cannot begin a column (the lines before it
    // in its paragraph go with it) is left where it is nearest below the
    // top of a page, as the whole layout shows it.
    #shiftToPageStart(anchor, put) {
        this.#nearTop = null
        let space = 0
        let near = null
        const tried = new Set([0])
        for (let i = 0; i < 6; i++) {
            const shift = this.#leadShift(anchor, space)
            if (shift === 0) return true
            if (shift === null) return false
            if (shift < 0) near = space
            space += shift
            if (tried.has(Math.round(space))) break
            tried.add(Math.round(space))
            put(space)
            this.#view.expand()
        }
        if (near === null) return false
        put(near)
        this.#nearTop = anchor
        this.#view.expand()
        return true
    }
    // The anchor's line: its box, the column of its page it lies in, how
    // far below the columns' top it lies, and the columns' height; null
    // without a line.
    #lineOnPage(anchor) {
        const rects = uncollapse(anchor)?.getClientRects?.()
        const rect = rects && (Array.from(rects).find(r => r.width > 0 && r.height > 0) || rects[0])
        if (!rect || !(rect.height > 0)) return null
        const root = this.#view.document.documentElement.getBoundingClientRect()
        const { size } = this
        const columns = this.columnCount || 1
        const offset = this.#getRectMapper()(rect).left
        const column = Math.min(columns - 1,
            Math.max(0, Math.floor((offset - Math.floor(offset / size) * size) / (size / columns))))
        return { rect, column, dy: rect.top - root.top, height: root.height }
    }
    // How far the anchor's line is to be moved down the columns to begin
    // the next page: 0 when it is at the top of one; null without a line. With
    // `given` space before the text, a line in the upper half of a page's
    // first column is that far past the page's top, and the shift is back
    // up (at most by the space given).
    #leadShift(anchor, given = 0) {
        const line = this.#lineOnPage(anchor)
        if (!line) return null
        const { rect, column, height } = line
        // a line at a column's top whose letters reach above its line box
        // (a heading's large face at a tight line height) is at the top
        const dy = Math.max(line.dy, line.dy + rect.height > 0 ? 0 : -Infinity)
        const columns = this.columnCount || 1
        // no line above it in its column
        const top = dy < rect.height
        const advance = top && column === 0 ? 0 : columns - column
        if (!(height > 0) || dy < 0 || dy >= height) return null
        if (advance && column === 0 && dy < height / 2 && given >= dy) return -dy
        // just enough for the line not to fit in its column, so that the
        // line before it stays where it is
        return advance ? Math.max(1, advance * height - dy - rect.height + 1) : 0
    }
    // Lays out the rest of a chunk shown at its start or around a place,
    // keeping the place. Laid out around a place, the text the engine has
    // laid out keeps the breaks it found for it, mostly, which keeps the
    // page shown as it is; a line the whole layout moves on its page (a
    // heading moved down whole to begin a page is left split from its top
    // margin, its line a few pixels higher) has the whole laid out afresh,
    // as when the document is loaded, which shows it where the text around
    // it showed it, the break before it made as it was there.
    #layOutRest() {
        if (!this.#chunks?.partial || !this.#view) return
        this.#place.settle()
        const anchor = this.#anchor
        const shown = this.#chunks.leading && !this.scrolled && !this.#vertical ? this.#lineOnPage(anchor) : null
        this.#chunks.showRest()
        const line = shown && this.#lineOnPage(anchor)
        if (line && (line.column !== shown.column || Math.abs(line.dy - shown.dy) > 0.5)) {
            const root = this.#view.document.documentElement
            this.#chunks.layOutAfresh(() => void root.offsetHeight)
        }
        this.#view.expand()
    }
    // Shows the chunk that holds an anchor and returns the anchor within it:
    // a fraction of the section becomes a fraction of its chunk.
    #showChunkOf(anchor, layOut = true) {
        const chunks = this.#chunks
        if (typeof anchor === 'number') {
            const { chunk, fraction } = chunks.pages.locate(anchor)
            this.#showChunk(chunk, layOut)
            return fraction
        }
        const node = anchor?.startContainer ?? anchor
        if (node?.ownerDocument === this.#view?.document) this.#showChunk(chunks.chunkOf(node), layOut)
        return anchor
    }
    // The first page of the next chunk or the last of the previous one.
    async #turnChunk(dir) {
        this.#showChunk(this.#chunks.shown + dir, true, dir > 0)
        if (this.scrolled)
            return this.#scrollTo(dir > 0 ? 0 : Math.max(0, this.viewSize - this.size), 'page')
        return this.#scrollToPage(dir > 0 ? 1 : this.pages - 2, 'page')
    }
    #splitLarge(doc, index) {
        const section = this.sections[index]
        return LayoutChunks.split(doc, {
            enabled: this.hasAttribute(SPLIT_ATTRIBUTE),
            sectionSize: section?.size ?? 0,
            scripted: !!section?.scripted,
            mediaOverlay: !!section?.mediaOverlay,
            allowJavaScript: this.hasAttribute(SCRIPTS_ATTRIBUTE),
        })
    }
    // The pages of the shown chunk and of those around it.
    get layoutChunks() {
        const chunks = this.#chunks
        if (!chunks) return null
        return {
            shown: chunks.shown,
            count: chunks.count,
            pagesBefore: chunks.pages.before(chunks.shown),
            pagesAfter: chunks.pages.after(chunks.shown),
        }
    }
    render() {
        if (!this.#view) return
        // the place before the new layout is worked out from the old one
        this.#place.settle()
        this.#chunks?.showRest()
        const key = this.#layoutKey
        const layout = this.#beforeRender({
            vertical: this.#vertical,
            rtl: this.#rtl,
        })
        // the sections above the shown one first, which move the scroll
        if (this.#stack && !this.scrolled) this.#dropStack()
        this.#stack?.render(layout)
        this.#view.render(layout)
        // the next section is laid out again in a new page layout
        if (this.#layoutKey !== key) this.forgetAhead()
        if (this.#anchorShown()) this.#scrollToAnchor(this.#anchor)
        // back in a scroll, the sections around are stacked again
        if (!this.#stack && this.scrolled && this.continuousOf?.(this.#index)) this.#afterPaintWhole(() => this.#stackAround())
    }
    get scrolled() {
        return this.getAttribute('flow') === 'scrolled'
    }
    get scrollProp() {
        const { scrolled } = this
        return this.#vertical ? (scrolled ? 'scrollLeft' : 'scrollTop')
            : scrolled ? 'scrollTop' : 'scrollLeft'
    }
    get sideProp() {
        const { scrolled } = this
        return this.#vertical ? (scrolled ? 'width' : 'height')
            : scrolled ? 'height' : 'width'
    }
    get size() {
        return this.#container.getBoundingClientRect()[this.sideProp]
    }
    get viewSize() {
        return this.#view.element.getBoundingClientRect()[this.sideProp]
    }
    // Stacked, positions are measured from the shown section's top.
    get #stackOffset() {
        return this.#stack ? this.#stack.offset : 0
    }
    get start() {
        return Math.abs(this.#container[this.scrollProp]) - this.#stackOffset
    }
    get end() {
        return this.start + this.size
    }
    get page() {
        return Math.floor(((this.start + this.end) / 2) / this.size)
    }
    get pages() {
        return Math.round(this.viewSize / this.size)
    }
    // this is the current position of the container
    get containerPosition() {
        return this.#container[this.scrollProp] - this.#stackOffset
    }

    // this is the new position of the containr
    set containerPosition(newVal) {
        this.#container[this.scrollProp] = newVal + this.#stackOffset
        this.#scrollGuard.moved(this.#container[this.scrollProp])
    }
    // Whether a scroll of the pages is a move: one that neither the
    // paginator nor the user made is put back, and is none.
    #keepScroll() {
        return this.#scrollGuard.keep(this.scrollProp, this.scrolled ? (this.#vertical ? 'across' : 'down') : 'pages')
    }

    scrollBy(dx, dy) {
        const delta = this.#vertical ? dy : dx
        const [offset, a, b] = this.#scrollBounds
        const rtl = this.#rtl
        const min = rtl ? offset - b : offset - a
        const max = rtl ? offset + a : offset + b
        this.containerPosition = Math.max(min, Math.min(max,
            this.containerPosition + delta))
    }

    snap(vx, vy) {
        this.#layOutRest()
        const velocity = this.#vertical ? vy : vx
        const [offset, a, b] = this.#scrollBounds
        const { start, end, pages, size } = this
        const min = Math.abs(offset) - a
        const max = Math.abs(offset) + b
        const d = velocity * (this.#rtl ? -size : size)
        const page = Math.floor(
            Math.max(min, Math.min(max, (start + end) / 2
                + (isNaN(d) ? 0 : d))) / size)

        this.#scrollToPage(page, 'snap').then(() => {
            const dir = page <= 0 ? -1 : page >= pages - 1 ? 1 : null
            if (dir && this.#moreChunks(dir)) return this.#turnChunk(dir)
            if (dir) return this.#goTo({
                index: this.#adjacentIndex(dir),
                anchor: dir < 0 ? () => 1 : () => 0,
            })
        })
    }
    #onTouchStart(e) {
        const touch = e.changedTouches[0]
        this.#touchState = {
            x: touch?.screenX, y: touch?.screenY,
            t: e.timeStamp,
            vx: 0, xy: 0,
        }
    }
    #onTouchMove(e) {
        const state = this.#touchState
        if (state.pinched) return
        state.pinched = globalThis.visualViewport.scale > 1
        if (this.scrolled || state.pinched) return
        if (e.touches.length > 1) {
            if (this.#touchScrolled) e.preventDefault()
            return
        }
        const doc = this.#view?.document
        const selection = doc?.getSelection()
        if (selection && selection.rangeCount > 0 && !selection.isCollapsed) {
            return
        }
        e.preventDefault()
        const touch = e.changedTouches[0]
        const x = touch.screenX, y = touch.screenY
        const dx = state.x - x, dy = state.y - y
        const dt = e.timeStamp - state.t
        state.x = x
        state.y = y
        state.t = e.timeStamp
        state.vx = dx / dt
        state.vy = dy / dt
        this.#touchScrolled = true
        if (Math.abs(dx) >= Math.abs(dy)) {
            this.scrollBy(dx, 0)
        } else if (Math.abs(dy) > Math.abs(dx)) {
            this.scrollBy(0, dy)
        }
    }
    #onTouchEnd() {
        this.#touchScrolled = false
        if (this.scrolled) return

        // XXX: Firefox seems to report scale as 1... sometimes...?
        // at this point I'm basically throwing `requestAnimationFrame` at
        // anything that doesn't work
        requestAnimationFrame(() => {
            if (globalThis.visualViewport.scale === 1)
                this.snap(this.#touchState.vx, this.#touchState.vy)
        })
    }
    // Where the pages are scrolled to, in the numbers that the visible range
    // is worked out from.
    #geometry() {
        const { scrolled, size, start } = this
        return {
            scrolled, size, start, end: start + size,
            vertical: this.#vertical, rtl: this.#rtl, margin: this.#margin,
            viewSize: scrolled ? this.viewSize : 0,
            pxSize: scrolled ? 0 : this.pages * size,
        }
    }
    #getRectMapper() {
        return rectMapper(this.#geometry())
    }
    async #scrollToRect(rect, reason) {
        if (this.scrolled) {
            const lead = reason === 'anchor' ? this.#lead : 0
            const offset = this.#getRectMapper()(rect).left - this.#margin + lead
            return this.#scrollTo(offset, reason)
        }
        const offset = this.#getRectMapper()(rect).left
        return this.#scrollToPage(Math.floor(offset / this.size) + (this.#rtl ? -1 : 1), reason)
    }
    async #scrollTo(offset, reason, smooth) {
        const { size } = this
        if (this.containerPosition === offset) {
            this.#scrollGuard.moved(this.#container[this.scrollProp])
            this.#scrollBounds = [offset, this.atStart ? 0 : size, this.atEnd ? 0 : size]
            this.#afterScroll(reason)
            // no scroll event follows to be taken for this one: the reader's
            // next scroll is a move
            this.#justAnchored = false
            return
        }
        // FIXME: vertical-rl only, not -lr
        if (this.scrolled && this.#vertical) offset = -offset
        if ((reason === 'snap' || smooth) && this.hasAttribute('animated')) return animate(
            this.containerPosition, offset, 300, easeOutQuad,
            x => this.containerPosition = x,
        ).then(() => {
            this.#scrollBounds = [offset, this.atStart ? 0 : size, this.atEnd ? 0 : size]
            this.#afterScroll(reason)
        })
        else {
            const before = this.containerPosition
            this.containerPosition = offset
            this.#keepUnreached(offset, reason)
            this.#scrollBounds = [offset, this.atStart ? 0 : size, this.atEnd ? 0 : size]
            this.#afterScroll(reason)
            if (this.containerPosition === before) this.#justAnchored = false
        }
    }
    // A jump in a section read as one scroll that the scroll could not reach
    // is kept, to be made again once the sections beside are stacked.
    #keepUnreached(offset, reason) {
        if (reason !== 'navigation' && reason !== 'selection') return
        const anchor = this.#anchor
        this.#unreached = anchor && typeof anchor === 'object' && this.continuousOf?.(this.#index)
            && Math.abs(this.containerPosition - offset) > 1 ? { anchor, start: this.start } : null
    }
    async #scrollToPage(page, reason, smooth) {
        const offset = this.size * (this.#rtl ? -page : page)
        return this.#scrollTo(offset, reason, smooth)
    }
    async scrollToAnchor(anchor, select) {
        // an anchor in a section stacked beside the shown one shows that one
        const doc = (anchor?.startContainer ?? anchor)?.ownerDocument
        const stacked = doc && doc !== this.#view?.document
            ? this.#stack?.entries.find(entry => entry.view.document === doc) : null
        if (stacked) {
            this.#place.settle()
            this.#showStacked(stacked)
        }
        return this.#scrollToAnchor(anchor, select ? 'selection' : 'navigation')
    }
    async #scrollToAnchor(anchor, reason = 'anchor') {
        this.#place.settle()
        // an anchor past the part of a chunk laid out so far needs it whole;
        // the start of a section entered at its start is laid out
        const node = anchor?.startContainer ?? anchor
        const atStart = anchor === 0 && this.#chunks?.shown === 0 && !this.#chunks.leading
        if (this.#chunks?.partial && !atStart && !(node?.nodeType && this.#chunks.laidOut(node))) this.#layOutRest()
        this.#anchor = anchor
        if (reason !== 'anchor') this.#lead = 0
        // a fixed page is one page, wherever in it the anchor is
        if (this.#view?.fixed) return this.#scrollToPage(this.scrolled ? 0 : 1, reason)
        if (this.#chunks) anchor = this.#showChunkOf(anchor)
        if (this.#chunks?.leading) this.#alignLead(anchor)
        else if (this.#held) this.#alignHeld(anchor)
        const rects = uncollapse(anchor)?.getClientRects?.()
        // if anchor is an element or a range
        if (rects) {
            // when the start of the range is immediately after a hyphen in the
            // previous column, there is an extra zero width rect in that column
            const rect = Array.from(rects)
                .find(r => r.width > 0 && r.height > 0) || rects[0]
            if (!rect) return
            await this.#scrollToRect(rect, reason)
            return
        }
        // if anchor is a fraction
        if (this.scrolled) {
            await this.#scrollTo(anchor * this.viewSize, reason)
            return
        }
        const { pages } = this
        if (!pages) return
        const textPages = pages - 2
        const newPage = Math.round(anchor * (textPages - 1))
        await this.#scrollToPage(newPage + 1, reason)
    }
    // The new place is shown now and worked out after the frame that shows
    // it; what the relocation tells besides its range is known already.
    #afterScroll(reason) {
        this.#place.settle()
        const anchored = reason === 'selection' || reason === 'navigation' || reason === 'anchor'
        // don't set new anchor if relocation was to scroll to anchor
        if (anchored) this.#justAnchored = true
        // sections stacked above moved the scroll, not the reader: the place
        // jumped to and not reached yet stays
        const kept = !anchored && !!this.#unreached && Math.abs(this.start - this.#unreached.start) <= 1
        if (!anchored && !kept) {
            this.#unreached = null
            // a scroll past a seam shows the section it went into; a jump
            // shows the section it went to
            this.#followStack()
        }

        const index = this.#index
        const detail = { reason, index }
        const chunks = this.#chunks
        if (this.scrolled) {
            // stacked, the screen's top may be in the section above
            const at = this.#stack ? Math.min(1, Math.max(0, this.start / this.viewSize)) : this.start / this.viewSize
            detail.fraction = chunks ? chunks.pages.fractionOf(chunks.shown, at) : at
        }
        else if (this.pages > 0 && chunks?.leading) {
            // the pages before the first unit laid out are not known yet:
            // the place is that unit's share of the text
            this.#header.style.visibility = 'visible'
            detail.fraction = chunks.pages.fractionOf(chunks.shown, chunks.leadFraction)
            detail.size = 1 / chunks.pages.total()
        }
        else if (this.pages > 0 && chunks) {
            const { page } = this
            const before = chunks.pages.before(chunks.shown)
            const total = chunks.pages.total()
            this.#header.style.visibility = before + page > 1 ? 'visible' : 'hidden'
            detail.fraction = (before + page - 1) / total
            detail.size = 1 / total
        }
        else if (this.pages > 0) {
            const { page, pages } = this
            this.#header.style.visibility = page > 1 ? 'visible' : 'hidden'
            detail.fraction = (page - 1) / (pages - 2)
            detail.size = 1 / (pages - 2)
        }
        if (chunks) detail.chunk = this.layoutChunks
        const geometry = this.#geometry()
        const doc = this.#view.document
        const hidden = chunks ? el => chunks.hides(el) : null
        this.dispatchEvent(new CustomEvent('shown', { detail: { reason, index } }))
        this.#place.record({ detail, anchored: anchored || kept, geometry, doc, hidden, fixed: this.#view.fixed })
    }
    #settlePlace({ detail, anchored, geometry, doc, hidden, fixed }) {
        const range = fixed ? wholeRange(doc) : visibleRangeAt(doc, geometry, hidden)
        this.#lastVisibleRange = range
        if (!anchored && doc === this.#view?.document) {
            this.#anchor = range
            // stacked, the anchor may lie below the screen's top (the
            // shown section begins lower down)
            const rects = this.#stack ? uncollapse(range)?.getClientRects?.() : null
            const rect = rects && (Array.from(rects).find(r => r.width > 0 && r.height > 0) || rects[0])
            this.#lead = rect ? geometry.start - (this.#getRectMapper()(rect).left - this.#margin) : 0
        }
        this.dispatchEvent(new CustomEvent('relocate', { detail: { ...detail, range } }))
    }
    // Works out the place of the last scroll now, when it is still pending.
    settle() {
        this.#place.settle()
    }
    async #display(promise) {
        const { index, src, anchor, onLoad, select } = await promise
        this.#place.settle()
        this.#index = index
        const hasFocus = this.#view?.document?.hasFocus()
        let target
        if (src) {
            const view = this.#createView()
            // the new section's scroll is where the paginator puts it
            this.#scrollGuard.reset()
            const afterLoad = doc => {
                this.#addStyleSlots(doc, false)
                onLoad?.({ doc, index })
                // a section split in chunks is first laid out at the chunk
                // that holds the place it opens at
                this.#chunks = this.#splitLarge(doc, index)
                if (this.#chunks) {
                    target = (typeof anchor === 'function' ? anchor(doc) : anchor) ?? 0
                    this.#anchor = target
                    this.#showChunkOf(target, false)
                    this.#openAround(target)
                }
            }
            const beforeRender = this.#beforeRender.bind(this)
            await view.load(src, afterLoad, beforeRender, this.#fixedPageOf(index))
            this.dispatchEvent(new CustomEvent('create-overlayer', {
                detail: {
                    doc: view.document, index,
                    attach: overlayer => view.overlayer = overlayer,
                },
            }))
            this.#view = view
        }
        // nothing was ever shown: a section that failed to load has no page
        if (!this.#view) return
        await this.scrollToAnchor(target !== undefined ? target : (typeof anchor === 'function'
            ? anchor(this.#view.document) : anchor) ?? 0, select)
        this.#layOutRestAfterPaint()
        if (src) this.#prepareAheadAfterPaint()
        if (hasFocus) this.focusView()
        // the sections around are stacked once the shown one is painted
        if (this.continuousOf?.(index)) this.#afterPaintWhole(() => this.#stackAround())
        else this.#dropStack()
    }
    // The paginator's two style elements around the book's own, with the
    // reader's styles in them unless `write` is false.
    #addStyleSlots(doc, write = true) {
        if (!doc.head) return
        const $styleBefore = doc.createElement('style')
        doc.head.prepend($styleBefore)
        const $style = doc.createElement('style')
        doc.head.append($style)
        this.#styleMap.set(doc, [$styleBefore, $style])
        if (write) this.#writeStyles(doc)
    }
    #writeStyles(doc) {
        const $$styles = this.#styleMap.get(doc)
        if (!$$styles) return
        const styles = this.#styles
        const [$beforeStyle, $style] = $$styles
        if (Array.isArray(styles)) {
            const [beforeStyle, style] = styles
            $beforeStyle.textContent = beforeStyle
            $style.textContent = style
        } else $style.textContent = styles ?? ''
    }
    #canGoToIndex(index) {
        return index >= 0 && index <= this.sections.length - 1
    }
    // The section about to be shown takes its own flow.
    #takeFlow(index) {
        const flow = this.flowOf?.(index)
        if (!flow || flow === this.getAttribute('flow')) return
        this.#dropAhead()
        this.#takingFlow = true
        try {
            this.setAttribute('flow', flow)
        } finally {
            this.#takingFlow = false
        }
    }
    async #goTo({ index, anchor, select }) {
        if (index === this.#index) return this.#display({ index, anchor, select })
        // a section stacked beside the shown one is shown where it stands
        const stacked = this.#stack?.entryOf(index)
        if (stacked) {
            this.#place.settle()
            this.#showStacked(stacked)
            return this.#display({ index, anchor, select })
        }
        this.#takeFlow(index)
        // the section loaded ahead is shown at once
        const ahead = this.#ahead
        if (ahead?.index === index && await ahead.loaded && this.#ahead === ahead) {
            const hasFocus = this.#view?.document?.hasFocus()
            if (this.#useAhead(index)) {
                await this.#display({ index, anchor, select })
                this.#prepareAheadAfterPaint()
                if (hasFocus) this.focusView()
                return
            }
        }
        {
            const oldIndex = this.#index
            const onLoad = detail => {
                this.sections[oldIndex]?.unload?.()
                this.setStyles(this.#styles)
                this.dispatchEvent(new CustomEvent('load', { detail }))
            }
            await this.#display(Promise.resolve(this.sections[index].load())
                .then(src => ({ index, src, anchor, onLoad, select }))
                .catch(e => {
                    console.warn(e)
                    console.warn(new Error(`Failed to load section ${index}`))
                    return {}
                }))
        }
    }
    async goTo(target) {
        if (this.#locked) return
        const resolved = await target
        if (this.#canGoToIndex(resolved.index)) return this.#goTo(resolved)
    }
    // Scrolls the stack by `distance` in `dir`, across the seams, once the
    // section on its way there is in; false: the turn stays in the stack.
    // The scroll is the container's own, as the shown section may change
    // under it.
    async #scrollStacked(dir, distance) {
        await this.#stack.ready(dir)
        const host = this.#container
        const from = host.scrollTop
        const to = Math.max(0, Math.min(host.scrollHeight - host.clientHeight, from + dir * distance))
        const scroll = y => {
            host.scrollTop = y
            this.#scrollGuard.moved(host.scrollTop)
        }
        if (this.hasAttribute('animated')) await animate(from, to, 300, easeOutQuad, scroll)
        else scroll(to)
        if (this.#stack) this.#afterScroll(null)
        return false
    }
    #scrollPrev(distance) {
        if (!this.#view) return true
        // the text before the first unit laid out is on the pages before
        if (this.#chunks?.leading) this.#layOutRest()
        if (this.scrolled) {
            // stacked, the scroll goes on into the section above
            if (this.#stack?.continues(-1)) return this.#scrollStacked(-1, distance ?? this.size)
            if (this.start > 0) return this.#scrollTo(
                Math.max(0, this.start - (distance ?? this.size)), null, true)
            if (this.#moreChunks(-1)) return this.#turnChunk(-1).then(() => false)
            return !this.atStart
        }
        if (this.atStart) return
        const page = this.page - 1
        if (page <= 0 && this.#moreChunks(-1)) return this.#turnChunk(-1).then(() => false)
        return this.#scrollToPage(page, 'page', true).then(() => page <= 0)
    }
    #scrollNext(distance) {
        if (!this.#view) return true
        // the last page laid out of a partly laid out chunk is not final
        if (this.#chunks?.partial && (this.scrolled
            ? this.end + (distance ?? this.size) > this.viewSize - this.size
            : this.page + 1 >= this.pages - 2)) this.#layOutRest()
        if (this.scrolled) {
            if (this.#stack?.continues(1)) return this.#scrollStacked(1, distance ?? this.size)
            if (this.viewSize - this.end > 2) return this.#scrollTo(
                Math.min(this.viewSize, distance ? this.start + distance : this.end), null, true)
            if (this.#moreChunks(1)) return this.#turnChunk(1).then(() => false)
            return !this.atEnd
        }
        if (this.atEnd) return
        const page = this.page + 1
        const pages = this.pages
        if (page >= pages - 1 && this.#moreChunks(1)) return this.#turnChunk(1).then(() => false)
        return this.#scrollToPage(page, 'page', true).then(() => page >= pages - 1)
    }
    get atStart() {
        return this.#adjacentIndex(-1) == null && this.page <= 1 && !this.#moreChunks(-1)
    }
    get atEnd() {
        return this.#adjacentIndex(1) == null && this.page >= this.pages - 2 && !this.#moreChunks(1)
    }
    #adjacentIndex(dir, from = this.#index) {
        for (let index = from + dir; this.#canGoToIndex(index); index += dir)
            if (this.sections[index]?.linear !== 'no') return index
    }
    async #turnPage(dir, distance) {
        if (this.#locked) {
            // a turn asked for meanwhile is made after this one, not lost
            this.#pendingTurn = [dir, distance]
            return
        }
        this.#locked = true
        // the book's first page is shown by a turn from nothing, which the
        // reader's first turn need not wait after
        const opening = !this.#view
        const prev = dir === -1
        const shouldGo = await (prev ? this.#scrollPrev(distance) : this.#scrollNext(distance))
        if (shouldGo) await this.#goTo({
            index: this.#adjacentIndex(dir),
            anchor: prev ? () => 1 : () => 0,
        })
        if (!opening && (shouldGo || !this.hasAttribute('animated'))) await wait(100)
        this.#locked = false
        const pending = this.#pendingTurn
        this.#pendingTurn = null
        if (pending) await this.#turnPage(...pending)
    }
    async prev(distance) {
        return await this.#turnPage(-1, distance)
    }
    async next(distance) {
        return await this.#turnPage(1, distance)
    }
    prevSection() {
        return this.goTo({ index: this.#adjacentIndex(-1) })
    }
    nextSection() {
        return this.goTo({ index: this.#adjacentIndex(1) })
    }
    firstSection() {
        const index = this.sections.findIndex(section => section.linear !== 'no')
        return this.goTo({ index })
    }
    lastSection() {
        const index = this.sections.findLastIndex(section => section.linear !== 'no')
        return this.goTo({ index })
    }
    // The shown section's document first, then those stacked beside it.
    getContents() {
        if (!this.#view) return []
        const shown = { index: this.#index, overlayer: this.#view.overlayer, doc: this.#view.document }
        const stacked = (this.#stack?.entries ?? []).filter(entry => entry.view !== this.#view)
            .map(({ index, view }) => ({ index, overlayer: view.overlayer, doc: view.document }))
        return [shown, ...stacked]
    }
    setStyles(styles) {
        this.#place.settle()
        if (styles !== this.#styles) {
            this.#chunks?.pages.forget()
            this.forgetAhead()
        }
        this.#styles = styles
        for (const { view } of this.#stack?.entries ?? [])
            if (view !== this.#view) {
                this.#writeStyles(view.document)
                view.document?.fonts?.ready?.then(() => view.expand())
            }
        if (!this.#styleMap.get(this.#view?.document)) return
        this.#writeStyles(this.#view.document)

        // NOTE: needs `requestAnimationFrame` in Chromium
        requestAnimationFrame(() => {
            this.#replaceBackground(this.#view.docBackground, this.columnCount)
        })

        // needed because the resize observer doesn't work in Firefox
        this.#view?.document?.fonts?.ready?.then(() => this.#view.expand())
    }
    focusView() {
        this.#view.document.defaultView.focus()
    }
    destroy() {
        this.#place.drop()
        this.#dropAhead()
        this.#dropStack()
        this.#laidOutWhole()
        this.#observer.unobserve(this)
        this.#view.destroy()
        this.#view = null
        this.sections[this.#index]?.unload?.()
        this.#mediaQuery.removeEventListener('change', this.#mediaQueryListener)
        this.#scrollGuard.close()
    }
    // Taken out of the surface (a book closed, a section shown by another
    // renderer): the scroll guard stops listening in the surface's document.
    // Moved within it, the element is back before the microtask runs.
    disconnectedCallback() {
        queueMicrotask(() => {
            if (!this.isConnected) this.#scrollGuard.close()
        })
    }
}

customElements.define('foliate-paginator', Paginator)
