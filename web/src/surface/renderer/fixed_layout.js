// The fixed layout of foliate-js 1.0.1 (MIT License, Copyright (c) 2022 John
// Factotum), changed to keep the spreads beside the shown one loaded and laid
// out, hidden: a page turn shows a prepared spread instead of loading new
// frames, and the spread left behind stays ready for a turn back. A spine
// item that the package overrides to reflow (its section's `layout` is
// "reflowable") is shown alone, at the size of the view, and scrolls a page
// at a time; the first page of a right-to-left book without spread
// properties stands alone on the right half of its spread. A page zoomed
// past the view scrolls within it, and a page turn scrolls it first.
import 'construct-style-sheets-polyfill'
import { buildSpreads } from './spreads'
import { parseViewport } from './viewport_meta'

const getViewport = (doc, viewport) => {
    // use `viewBox` for SVG
    if (doc.documentElement.localName === 'svg') {
        const [, , width, height] = doc.documentElement
            .getAttribute('viewBox')?.split(/\s/) ?? []
        return { width, height }
    }

    // get `viewport` `meta` element
    const meta = parseViewport(doc.querySelector('meta[name="viewport"]')
        ?.getAttribute('content'))
    if (meta) return meta

    // fallback to book's viewport
    if (typeof viewport === 'string') return parseViewport(viewport)
    if (viewport) return viewport

    // if no viewport (possibly with image directly in spine), get image size
    const img = doc.querySelector('img')
    if (img) return { width: img.naturalWidth, height: img.naturalHeight }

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

// The keys pressed in a page go on to the page shown instead of it: a page
// hidden (inert or not displayed) would let the focus go out of the book.
const focus = frame => frame?.iframe?.focus({ preventScroll: true })

// A reflowing item's text in a readable measure, with room around it.
const reflowCss = 'html{overflow-y:auto!important;overflow-x:hidden!important;}'
    + 'body{box-sizing:border-box;max-width:760px;margin:0 auto!important;padding:3em 2.5em!important;}'

// Two style elements of the reader's own around the book's, as the
// paginator puts them: the reader's styles of a reflowing item go into the
// last one.
const addStyleSlots = doc => {
    if (!doc?.head) return null
    const before = doc.createElement('style')
    doc.head.prepend(before)
    const after = doc.createElement('style')
    doc.head.append(after)
    return after
}

// How far a reflowing item is scrolled, as a fraction of what it can scroll.
const scrolledFraction = el => {
    const max = el.scrollHeight - el.clientHeight
    return max > 0 ? Math.min(1, Math.max(0, el.scrollTop / max)) : 0
}

export class FixedLayout extends HTMLElement {
    static observedAttributes = ['zoom']
    #root = this.attachShadow({ mode: 'closed' })
    #observer = new ResizeObserver(() => this.#render())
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
    // the reader's styles, and the style elements of reflowing items that hold them
    #styles = ''
    #reflowStyles = new Set()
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
        }
    }
    async #createFrame({ index, src: srcOption, reflow = false }) {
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
        if (!reflow) iframe.setAttribute('scrolling', 'no')
        iframe.setAttribute('part', 'filter')
        this.#root.append(element)
        if (!src) return { blank: true, element, iframe }
        return new Promise(resolve => {
            iframe.addEventListener('load', () => {
                const doc = iframe.contentDocument
                const after = addStyleSlots(doc)
                if (reflow && after) {
                    after.textContent = reflowCss + this.#styles
                    this.#reflowStyles.add(after)
                }
                this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }))
                // a reflowing item takes the size of the view when laid out
                if (reflow) return resolve({ element, iframe, width: NaN, height: NaN, reflow })
                const { width, height } = getViewport(doc, this.defaultViewport)
                resolve({
                    element, iframe,
                    width: parseFloat(width),
                    height: parseFloat(height),
                    onZoom,
                })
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
        const portrait = this.spread !== 'both' && this.spread !== 'portrait'
            && height > width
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
            Object.assign(element.style, { position: '', top: '', left: '', opacity: '', pointerEvents: '' })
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
            const src = await spread.center?.load?.()
            return { center: await this.#createFrame({ index, src, reflow: !!spread.reflow }) }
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
        for (const frame of [frames.left, frames.right, frames.center]) frame?.element.remove()
        for (const style of this.#reflowStyles) if (!style.isConnected) this.#reflowStyles.delete(style)
    }
    // The reader's styles (theme colours, typography) reach the reflowing
    // items; fixed pages keep the book's own look.
    setStyles(styles) {
        this.#styles = typeof styles === 'string' ? styles : ''
        for (const style of this.#reflowStyles) {
            if (style.isConnected) style.textContent = reflowCss + this.#styles
            else this.#reflowStyles.delete(style)
        }
    }
    // The scrolling element of the reflowing item shown, if one is.
    #reflowScroller() {
        return this.#center?.reflow ? this.#center.iframe.contentDocument?.scrollingElement ?? null : null
    }
    // What a page turn scrolls first: the reflowing item shown, or the view
    // itself while its pages are zoomed past it.
    #pageScroller() {
        return this.#reflowScroller()
            ?? (this.scrollHeight > this.clientHeight + 1 ? this : null)
    }
    // Scrolls the reflowing item or zoomed page shown by a screen, keeping a
    // line of the last one; false at its end (or start), where the turn goes
    // to the next spread.
    #scrollReflow(dir) {
        const el = this.#pageScroller()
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

        this.#spreads = buildSpreads(book.sections, rtl, rendition?.spread)
    }
    get index() {
        const spread = this.#spreads[this.#index]
        const section = spread?.center ?? (this.side === 'left'
            ? spread.left ?? spread.right : spread.right ?? spread.left)
        return this.book.sections.indexOf(section)
    }
    #reportLocation(reason) {
        // a reflowing item tells how far into it the view is scrolled
        const el = this.#reflowScroller()
        const fraction = el ? scrolledFraction(el) : 0
        const size = el && el.scrollHeight > 0 ? Math.min(1, el.clientHeight / el.scrollHeight) : 1
        this.dispatchEvent(new CustomEvent('relocate', { detail:
            { reason, range: null, index: this.index, fraction, size } }))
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
    // `atEnd`: a reflowing item entered backwards shows its end.
    async goToSpread(index, side, reason, atEnd = false) {
        if (index < 0 || index > this.#spreads.length - 1) return
        if (index === this.#index) {
            this.#render(side)
            return
        }
        this.#index = index
        const asked = ++this.#asked
        const frames = await this.#framesOf(index)
        if (asked !== this.#asked) return
        this.#showSpread(frames, side)
        const scroller = this.#reflowScroller()
        if (scroller) scroller.scrollTop = atEnd ? scroller.scrollHeight : 0
        // a zoomed page is entered at its top, or backwards at its end
        this.scrollTop = atEnd ? this.scrollHeight : 0
        this.#reportLocation(reason)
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
        const { index, side } = this.getSpreadOf(section)
        await this.goToSpread(index, side)
    }
    async next() {
        if (this.#scrollReflow(1)) return this.#reportLocation('page')
        const s = this.rtl ? this.#goLeft() : this.#goRight()
        if (s) this.#reportLocation('page')
        else return this.goToSpread(this.#index + 1, this.rtl ? 'right' : 'left', 'page')
    }
    async prev() {
        if (this.#scrollReflow(-1)) return this.#reportLocation('page')
        const s = this.rtl ? this.#goRight() : this.#goLeft()
        if (s) this.#reportLocation('page')
        else return this.goToSpread(this.#index - 1, this.rtl ? 'left' : 'right', 'page', true)
    }
    // The shown spread's documents first, then those of the kept spreads.
    getContents() {
        const shown = [this.#left, this.#right, this.#center]
            .filter(frame => frame && !frame.blank).map(frame => frame.iframe)
        const frames = Array.from(this.#root.querySelectorAll('iframe'))
        return [...shown, ...frames.filter(frame => !shown.includes(frame))].map(frame => ({
            doc: frame.contentDocument,
            // TODO: index, overlayer
        }))
    }
    destroy() {
        this.#observer.unobserve(this)
    }
}

customElements.define('foliate-fxl', FixedLayout)
