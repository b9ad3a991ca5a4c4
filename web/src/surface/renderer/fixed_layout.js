// The fixed layout of foliate-js 1.0.1 (MIT License, Copyright (c) 2022 John
// Factotum), changed to keep the spreads beside the shown one loaded and laid
// out, hidden: a page turn shows a prepared spread instead of loading new
// frames, and the spread left behind stays ready for a turn back. A spine
// item that the package overrides to reflow (its section's `layout` is
// "reflowable") is shown alone, at the size of the view, in the pages of a
// paginator of its own, which the turns go through before they leave it
// (its first page on the side of the spread it asks for, in the flow it
// asks for: a scrolled one scrolls, and the wheel goes on at its end);
// the first page of a right-to-left book without spread
// properties stands alone on the right half of its spread. A page zoomed
// past the view scrolls within it, and a page turn scrolls it first. A book
// that asks to be read as one scroll is shown as one (./fixed_roll).
import 'construct-style-sheets-polyfill'
import { buildSpreads } from './spreads'
import { FixedRoll, rollsAsOne } from './fixed_roll'
import { fixedPageSize } from './viewport_meta'
import { releaseImages } from './released_images'

const getViewport = (doc, viewport) => {
    const size = fixedPageSize(doc, viewport)
    if (size) return size
    // just show *something*, i guess...
    console.warn(new Error('Missing viewport properties'))
    return { width: 1000, height: 2000 }
}

// A kept spread's frames are laid out and painted at the size they will be
// shown at, but transparent, inert and out of the flow (over the shown ones,
// which they must not take pointer events from); each frame keeps a layer of
// its own, so that showing it changes no painting.
const hide = ({ element, iframe }) => {
    Object.assign(element.style, {
        position: 'absolute',
        top: '0',
        left: '0',
        opacity: '0',
        pointerEvents: 'none',
        display: 'block',
        willChange: 'opacity',
    })
    iframe.inert = true
}

// A page's overlay lies over its frame at the frame's size and scale, and
// its marks are drawn again for the page's layout at that size.
const placeOverlayer = ({ iframe, overlayer }) => {
    if (!overlayer) return
    const { width, height, transform, transformOrigin } = iframe.style
    Object.assign(overlayer.element.style, { width, height, transform, transformOrigin })
    overlayer.redraw()
}

// The keys pressed in a page go on to the page shown instead of it: a page
// hidden (inert or not displayed) would let the focus go out of the book.
const focus = frame => {
    if (frame?.paginator) {
        try {
            frame.paginator.focusView()
        } catch {
            // a reflowing item not loaded yet has no page to focus
        }
    } else frame?.iframe?.focus({ preventScroll: true })
}

// Two style elements of the reader's own around the book's, as the
// paginator puts them.
const addStyleSlots = doc => {
    if (!doc?.head) return
    doc.head.prepend(doc.createElement('style'))
    doc.head.append(doc.createElement('style'))
}

// The paginator's attributes that the reader sets on the fixed layout for
// the reflowing items.
// The side a reflowing item's first page asks for, which its paginator
// shows it on.
const FIRST_PAGE_SIDE = 'first-page-side'

const PAGE_ATTRIBUTES = ['flow', 'gap', 'margin', 'max-inline-size', 'max-block-size', 'max-column-count',
    'data-brindlequay-split-large-sections', 'animated', 'book-scripts']

// A reflowing item often shares the fixed pages' style sheet, which sizes
// the root and body to the page in pixels (and hides what overflows): laid
// out in columns, such a body runs past its column, its lines drawn over the
// next column's, and what overflows a page is cut. The item's root and body
// take the size of its pages instead (the paginator's own sizes of the root,
// set on the element, still hold).
export const REFLOW_ITEM_STYLES = `
html { width: auto !important; height: auto !important; min-width: 0 !important; min-height: 0 !important; }
body { width: auto !important; height: auto !important; min-width: 0 !important; min-height: 0 !important;
    overflow: visible !important; }`

// Whether a turn of a reflowing item's pages in direction `dir` leaves it:
// past its last page (or before its first), or with nothing laid out.
const atEdge = (paginator, dir) => {
    if (!paginator.getContents().length) return true
    const chunks = paginator.layoutChunks
    if (chunks && (dir > 0 ? chunks.shown < chunks.count - 1 : chunks.shown > 0)) return false
    if (paginator.scrolled) return dir > 0
        ? paginator.viewSize - paginator.end <= 2 : paginator.start <= 0
    return dir > 0 ? paginator.page >= paginator.pages - 2 : paginator.page <= 1
}

export class FixedLayout extends HTMLElement {
    static observedAttributes = ['zoom', ...PAGE_ATTRIBUTES]
    #root = this.attachShadow({ mode: 'closed' })
    #observer = new ResizeObserver(() => this.#roll ? this.#roll.layOut() : this.#render())
    // the scroll of a book read as one, which then shows every page
    #roll = null
    #spreads
    #index = -1
    defaultViewport
    spread
    #portrait = false
    #left
    #right
    #center
    #side
    #zoom
    // the scale the shown spread was laid out at, in CSS pixels per page unit
    #scale = NaN
    // the frames of the shown spread and of the spreads beside it, by index
    #kept = new Map()
    // the latest spread asked for: an earlier one that loads later is not shown
    #asked = 0
    // the reader's styles, which the paginators of reflowing items show them in
    #styles = ''
    // the paginators of the reflowing items, with the index of each one's section
    #paginators = new Map()
    // the section index of each fixed page's frame
    #sectionOf = new WeakMap()
    // the flow ('paginated' or 'scrolled') a reflowing item is shown in, by
    // its section's index; null gives every one the flow attribute's
    flowOf = null
    // the overlay of each fixed page's frame, once its page has loaded
    #overlayerOf = new WeakMap()
    constructor() {
        super()

        const sheet = new CSSStyleSheet()
        this.#root.adoptedStyleSheets = [sheet]
        sheet.replaceSync(`:host {
            width: 100%;
            height: 100%;
            display: flex;
            overflow: auto;
        }`)

        this.#observer.observe(this)
    }
    attributeChangedCallback(name, _, value) {
        switch (name) {
            case 'zoom':
                this.#zoom = value !== 'fit-width' && value !== 'fit-page'
                    ? parseFloat(value) : value
                this.#render()
                break
            default:
                for (const paginator of this.#paginators.keys()) this.#setPageAttribute(paginator, name)
        }
    }
    // A book that asks for no spreads shows a reflowing item a page at a
    // time, as does an item that asks for the centre; each item is shown in
    // the flow it asks for, unless the reader chose one (`flowOf`).
    #setPageAttribute(paginator, name) {
        const single = this.spread === 'none' || paginator.getAttribute(FIRST_PAGE_SIDE) === 'center'
        const value = name === 'max-column-count' && single ? '1'
            : name === 'flow' && this.flowOf ? this.flowOf(this.#paginators.get(paginator)) ?? this.getAttribute(name)
            : this.getAttribute(name)
        if (value === null) paginator.removeAttribute(name)
        else paginator.setAttribute(name, value)
    }
    // A reflowing item in a paginator of its own, which turns through this
    // section alone: its events are the fixed layout's, those that tell
    // where the reader is only while it is shown.
    async #createReflowFrame(index, side) {
        await import('./paginator.js')
        const element = document.createElement('div')
        const paginator = document.createElement('foliate-paginator')
        element.append(paginator)
        const frame = { element, iframe: paginator, paginator, reflow: true, width: NaN, height: NaN }
        hide(frame)
        // laid out at the size it is shown at
        const { width, height } = this.getBoundingClientRect()
        Object.assign(paginator.style, { display: 'block', width: `${width}px`, height: `${height}px` })
        this.#root.append(element)
        if (side && this.spread !== 'none') paginator.setAttribute(FIRST_PAGE_SIDE, side)
        this.#paginators.set(paginator, index)
        for (const name of PAGE_ATTRIBUTES) this.#setPageAttribute(paginator, name)
        const own = () => this.#center === frame
        for (const type of ['load', 'create-overlayer'])
            paginator.addEventListener(type, e => this.dispatchEvent(new CustomEvent(type, { detail: e.detail })))
        for (const type of ['relocate', 'shown'])
            paginator.addEventListener(type, e => own() && this.dispatchEvent(new CustomEvent(type, { detail: e.detail })))
        paginator.open({
            dir: this.book.dir,
            sections: this.book.sections.map((s, i) => i === index ? s : { linear: 'no' }),
        })
        paginator.setStyles(this.#styles + REFLOW_ITEM_STYLES)
        await paginator.goTo({ index, anchor: 0 })
        return frame
    }
    async #createFrame({ index, src: srcOption }) {
        const srcOptionIsString = typeof srcOption === 'string'
        const src = srcOptionIsString ? srcOption : srcOption?.src
        const onZoom = srcOptionIsString ? null : srcOption?.onZoom
        const element = document.createElement('div')
        const iframe = document.createElement('iframe')
        element.append(iframe)
        hide({ element, iframe })
        Object.assign(iframe.style, {
            border: '0',
            display: 'none',
            overflow: 'hidden',
        })
        // `allow-scripts` is needed for events because of WebKit bug
        // https://bugs.webkit.org/show_bug.cgi?id=218086
        iframe.setAttribute('sandbox', 'allow-same-origin allow-scripts')
        iframe.setAttribute('scrolling', 'no')
        iframe.setAttribute('part', 'filter')
        this.#root.append(element)
        if (!src) return { blank: true, element, iframe }
        this.#sectionOf.set(iframe, index)
        return new Promise(resolve => {
            iframe.addEventListener('load', () => {
                const doc = iframe.contentDocument
                addStyleSlots(doc)
                this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }))
                const { width, height } = getViewport(doc, this.defaultViewport)
                const frame = {
                    element, iframe,
                    width: parseFloat(width),
                    height: parseFloat(height),
                    onZoom,
                    overlayer: null,
                }
                // the page's highlights and search hits are drawn over it,
                // in the page's own coordinates
                this.dispatchEvent(new CustomEvent('create-overlayer', {
                    detail: {
                        doc, index,
                        attach: overlayer => {
                            frame.overlayer = overlayer
                            this.#overlayerOf.set(iframe, overlayer)
                            element.append(overlayer.element)
                            placeOverlayer(frame)
                        },
                    },
                }))
                resolve(frame)
            }, { once: true })
            iframe.src = src
        })
    }
    #render(side = this.#side) {
        if (!side) return
        const scale = this.#scale
        this.#portrait = this.#layOut({ left: this.#left, right: this.#right, center: this.#center }, side, true)
        if (this.#scale !== scale) this.dispatchEvent(new CustomEvent('zoomed', { detail: { scale: this.#scale } }))
    }
    // The scale the shown pages are laid out at (NaN before the first).
    get scale() {
        return this.#scale
    }
    // Scales a spread's frames to the element; a spread that is not shown
    // stays hidden. Returns whether one page of a spread is shown at a time.
    #layOut(frames, side, shown) {
        const left = frames.left ?? {}
        const right = frames.center ?? frames.right
        const target = side === 'left' ? left : right
        const { width, height } = this.getBoundingClientRect()
        // A page whose spread's other half is blank is shown alone once it
        // is zoomed: the spread is not seen whole then, and the blank half
        // would stand where the page starts.
        const lone = !frames.center && this.#zoom !== 'fit-page'
            && !!left.blank !== !!right.blank
        const portrait = lone || (this.spread !== 'both' && this.spread !== 'portrait'
            && height > width)
        const blankWidth = left.width ?? right.width
        const blankHeight = left.height ?? right.height

        const scale = typeof this.#zoom === 'number' && !isNaN(this.#zoom)
            ? this.#zoom
            : this.#zoom === 'fit-width' ? (portrait || frames.center
                ? width / (target.width ?? blankWidth)
                : width / ((left.width ?? blankWidth) + (right.width ?? blankWidth)))
            : (portrait || frames.center
                ? Math.min(
                    width / (target.width ?? blankWidth),
                    height / (target.height ?? blankHeight))
                : Math.min(
                    width / ((left.width ?? blankWidth) + (right.width ?? blankWidth)),
                    height / Math.max(
                        left.height ?? blankHeight,
                        right.height ?? blankHeight)))

        if (shown) this.#scale = scale
        // Centred by their margins, which (unlike centring the flex line)
        // leave every side of pages larger than the view within its scroll.
        const single = portrait || !!frames.center
        const transform = frame => {
            let { element, iframe, width: frameWidth, height: frameHeight, blank, onZoom, reflow } = frame
            // a reflowing item is laid out at the view's size, unscaled
            const frameScale = reflow ? 1 : scale
            if (reflow) [frameWidth, frameHeight] = [width, height]
            if (onZoom) onZoom({ doc: frame.iframe.contentDocument, scale: frameScale })
            // a page drawn at the size it is shown at takes the whole device
            // pixels of its drawing, which is then shown unscaled
            const ratio = globalThis.devicePixelRatio || 1
            const side = v => onZoom ? Math.round(v * frameScale * ratio) / ratio : v * frameScale
            Object.assign(iframe.style, {
                width: `${onZoom ? side(frameWidth) : frameWidth}px`,
                height: `${onZoom ? side(frameHeight) : frameHeight}px`,
                transform: onZoom ? 'none' : `scale(${frameScale})`,
                transformOrigin: 'top left',
                display: blank ? 'none' : 'block',
            })
            placeOverlayer(frame)
            Object.assign(element.style, {
                width: `${side(frameWidth ?? blankWidth)}px`,
                height: `${side(frameHeight ?? blankHeight)}px`,
                overflow: 'hidden',
                display: 'block',
                flexShrink: '0',
                marginBlock: 'auto',
                marginLeft: single || frame === left ? 'auto' : '0',
                marginRight: single || frame !== left ? 'auto' : '0',
            })
            if (!shown) return hide(frame)
            Object.assign(element.style, { position: 'relative', top: '', left: '', opacity: '', pointerEvents: '' })
            iframe.inert = false
            if (portrait && frame !== target) {
                element.style.display = 'none'
            }
        }
        if (frames.center) {
            transform(frames.center)
        } else {
            transform(left)
            transform(right)
        }
        return portrait
    }
    // The frames of a spread: kept ones at once, others loaded (and kept).
    #framesOf(index) {
        const known = this.#kept.get(index)
        if (known) return known
        const kept = this.#loadSpread(this.#spreads[index]).then(frames => {
            // a spread that is no longer wanted once it has loaded goes
            if (this.#kept.get(index) !== kept) this.#remove(frames)
            return frames
        })
        kept.catch(() => {
            if (this.#kept.get(index) === kept) this.#kept.delete(index)
        })
        this.#kept.set(index, kept)
        return kept
    }
    async #loadSpread(spread) {
        const { sections } = this.book
        if (spread.center) {
            const index = sections.indexOf(spread.center)
            if (spread.reflow) return { center: await this.#createReflowFrame(index, spread.side) }
            const src = await spread.center?.load?.()
            return { center: await this.#createFrame({ index, src }) }
        }
        const indexL = sections.indexOf(spread.left)
        const indexR = sections.indexOf(spread.right)
        const srcL = await spread.left?.load?.()
        const srcR = await spread.right?.load?.()
        const left = await this.#createFrame({ index: indexL, src: srcL })
        const right = await this.#createFrame({ index: indexR, src: srcR })
        return { left, right }
    }
    #remove(frames) {
        for (const frame of [frames.left, frames.right, frames.center]) {
            // a page's pictures are freed now, not when its document is collected
            if (frame && !frame.paginator) releaseImages(frame.iframe.contentDocument)
            frame?.element.remove()
            if (!frame?.paginator) continue
            this.#paginators.delete(frame.paginator)
            try {
                frame.paginator.destroy()
            } catch {
                // a paginator that never showed its section has nothing to let go
            }
        }
    }
    // The reader's styles (theme colours, typography) reach the reflowing
    // items; fixed pages keep the book's own look.
    setStyles(styles) {
        this.#styles = typeof styles === 'string' ? styles : ''
        for (const paginator of this.#paginators.keys()) paginator.setStyles(this.#styles + REFLOW_ITEM_STYLES)
    }
    // The paginator of the reflowing item shown, if one is.
    #reflowPaginator() {
        return this.#center?.paginator ?? null
    }
    // Whether the reflowing item shown scrolls (rather than turning pages)
    // and is scrolled to its end in direction `dir`; null when none scrolls.
    scrolledToEdge(dir) {
        const paginator = this.#reflowPaginator()
        if (!paginator?.scrolled) return null
        return atEdge(paginator, dir)
    }
    // Scrolls the zoomed page shown by a screen, keeping a line of the last
    // one; false at its end (or start), where the turn goes to the next
    // spread.
    #scrollReflow(dir) {
        const el = this.scrollHeight > this.clientHeight + 1 ? this : null
        if (!el) return false
        const max = el.scrollHeight - el.clientHeight
        if (dir > 0 ? el.scrollTop >= max - 1 : el.scrollTop <= 1) return false
        const step = Math.max(1, el.clientHeight - 48)
        el.scrollTop = Math.min(max, Math.max(0, el.scrollTop + dir * step))
        return true
    }
    #hasFocus(frame) {
        return !!frame && this.#root.activeElement === frame.iframe
    }
    #showSpread(frames, side) {
        const shown = [this.#left, this.#right, this.#center].filter(frame => frame)
        const hadFocus = shown.some(frame => this.#hasFocus(frame))
        for (const frame of shown) hide(frame)
        this.#left = frames.left ?? null
        this.#right = frames.right ?? null
        this.#center = frames.center ?? null
        if (frames.center) this.#side = 'center'
        else this.#side = this.#left.blank ? 'right'
            : this.#right.blank ? 'left' : side
        this.#render()
        if (hadFocus) focus([this.#center, this.#left, this.#right]
            .find(frame => frame && !frame.blank))
    }
    // Keeps the shown spread and the ones beside it, the next one first, and
    // lets the others go.
    #keepAround(index) {
        const wanted = [index, index + 1, index - 1]
            .filter(i => i >= 0 && i < this.#spreads.length)
        for (const [i, kept] of this.#kept) if (!wanted.includes(i)) {
            this.#kept.delete(i)
            kept.then(frames => this.#remove(frames), () => {})
        }
        for (const i of wanted.slice(1)) {
            const side = i > index ? (this.rtl ? 'right' : 'left') : (this.rtl ? 'left' : 'right')
            this.#framesOf(i).then(frames => {
                if (this.#kept.has(i) && i !== this.#index) this.#layOut(frames, side, false)
            }, () => {})
        }
    }
    #goLeft() {
        if (this.#center || this.#left?.blank) return
        if (this.#portrait && this.#left?.element?.style?.display === 'none') {
            const hadFocus = this.#hasFocus(this.#right)
            this.#right.element.style.display = 'none'
            this.#left.element.style.display = 'block'
            this.#side = 'left'
            if (hadFocus) focus(this.#left)
            return true
        }
    }
    #goRight() {
        if (this.#center || this.#right?.blank) return
        if (this.#portrait && this.#right?.element?.style?.display === 'none') {
            const hadFocus = this.#hasFocus(this.#left)
            this.#left.element.style.display = 'none'
            this.#right.element.style.display = 'block'
            this.#side = 'right'
            if (hadFocus) focus(this.#right)
            return true
        }
    }
    open(book) {
        this.book = book
        const { rendition } = book
        this.spread = rendition?.spread
        this.defaultViewport = rendition?.viewport

        const rtl = book.dir === 'rtl'
        this.rtl = rtl

        this.#spreads = buildSpreads(book.sections, rtl, rendition?.spread, { coverAlone: !!book.coverAlone })
        this.#roll?.destroy()
        this.#roll = rollsAsOne(book) ? new FixedRoll(this, this.#root, book, {
            load: async index => this.#createFrame({ index, src: await book.sections[index].load() }),
            release: frame => this.#remove({ center: frame }),
            place: placeOverlayer,
            report: detail => this.dispatchEvent(new CustomEvent('relocate', { detail })),
        }) : null
    }
    // The section shown: one page at a time, the side shown; a whole
    // spread is placed at its right page.
    get index() {
        if (this.#roll) return this.#roll.index
        const spread = this.#spreads[this.#index]
        const section = spread?.center ?? (this.#portrait && this.#side === 'left'
            ? spread.left ?? spread.right : spread.right ?? spread.left)
        return this.book.sections.indexOf(section)
    }
    #reportLocation(reason) {
        this.dispatchEvent(new CustomEvent('relocate', { detail:
            { reason, range: null, index: this.index, fraction: 0, size: 1 } }))
    }
    getSpreadOf(section) {
        const spreads = this.#spreads
        for (let index = 0; index < spreads.length; index++) {
            const { left, right, center } = spreads[index]
            if (left === section) return { index, side: 'left' }
            if (right === section) return { index, side: 'right' }
            if (center === section) return { index, side: 'center' }
        }
    }
    // `atEnd`: a reflowing item entered backwards shows its end; `target`
    // (a section's index and anchor) the place in it to show, which the
    // paginator of a reflowing item reports.
    async goToSpread(index, side, reason, atEnd = false, target = null) {
        if (index < 0 || index > this.#spreads.length - 1) return
        if (index === this.#index) {
            this.#render(side)
            if (target) await this.#reflowPaginator()?.goTo(target)
            return
        }
        this.#index = index
        const asked = ++this.#asked
        const frames = await this.#framesOf(index)
        if (asked !== this.#asked) return
        this.#showSpread(frames, side)
        // a zoomed page is entered at its top, or backwards at its end
        this.scrollTop = atEnd ? this.scrollHeight : 0
        const paginator = this.#reflowPaginator()
        if (paginator) await paginator.goTo(target
            ?? { index: this.book.sections.indexOf(this.#spreads[index].center), anchor: atEnd ? 1 : 0 })
        else this.#reportLocation(reason)
        // the spreads around are prepared once the shown one is painted
        requestAnimationFrame(() => setTimeout(() => {
            if (asked === this.#asked) this.#keepAround(index)
        }, 0))
    }
    async select(target) {
        await this.goTo(target)
        // TODO
    }
    async goTo(target) {
        const { book } = this
        const resolved = await target
        const section = book.sections[resolved.index]
        if (!section) return
        if (this.#roll) return this.#roll.goTo(resolved.index)
        const { index, side } = this.getSpreadOf(section)
        const place = section.layout === 'reflowable' && resolved.anchor != null
            ? { index: resolved.index, anchor: resolved.anchor, select: resolved.select } : null
        await this.goToSpread(index, side, undefined, false, place)
    }
    async next() {
        if (this.#roll) return this.#roll.turn(1)
        const paginator = this.#reflowPaginator()
        if (paginator && !atEdge(paginator, 1)) return paginator.next()
        if (this.#scrollReflow(1)) return this.#reportLocation('page')
        const s = this.rtl ? this.#goLeft() : this.#goRight()
        if (s) this.#reportLocation('page')
        else return this.goToSpread(this.#index + 1, this.rtl ? 'right' : 'left', 'page')
    }
    async prev() {
        if (this.#roll) return this.#roll.turn(-1)
        const paginator = this.#reflowPaginator()
        if (paginator && !atEdge(paginator, -1)) return paginator.prev()
        if (this.#scrollReflow(-1)) return this.#reportLocation('page')
        const s = this.rtl ? this.#goRight() : this.#goLeft()
        if (s) this.#reportLocation('page')
        else return this.goToSpread(this.#index - 1, this.rtl ? 'left' : 'right', 'page', true)
    }
    // The shown spread's documents first, then those of the kept spreads
    // (inert), each with its section and overlay; a reflowing item's only
    // while it is shown.
    getContents() {
        const shown = this.#roll?.frames() ?? [this.#left, this.#right, this.#center]
            .filter(frame => frame && !frame.blank).map(frame => frame.iframe)
        const frames = Array.from(this.#root.querySelectorAll('iframe'))
        return [...shown, ...frames.filter(frame => !shown.includes(frame))].flatMap(frame =>
            frame.localName === 'foliate-paginator' ? frame.getContents() : [{
                doc: frame.contentDocument,
                index: this.#sectionOf.get(frame),
                overlayer: this.#overlayerOf.get(frame),
            }])
    }
    // The place a reflowing item shows is worked out after the frame that
    // shows it; the fixed pages report theirs at once.
    settle() {
        this.#reflowPaginator()?.settle()
    }
    destroy() {
        this.#observer.unobserve(this)
        this.#roll?.destroy()
        for (const kept of this.#kept.values()) kept.then(frames => this.#remove(frames), () => {})
        this.#kept.clear()
    }
}

customElements.define('foliate-fxl', FixedLayout)
