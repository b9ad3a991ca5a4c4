// The parts of foliate-js (plain JavaScript) that the renderer uses.
declare module 'foliate-js/view.js' {
  export class View extends HTMLElement {
    book: any;
    renderer: any;
    lastLocation: any;
    isFixedLayout: boolean;
    open(book: unknown): Promise<void>;
    close(): void;
    init(options: { lastLocation?: unknown; showTextStart?: boolean }): Promise<void>;
    goTo(target: unknown): Promise<unknown>;
    goToFraction(fraction: number): Promise<void>;
    goLeft(): Promise<void>;
    goRight(): Promise<void>;
    prev(distance?: number): Promise<void>;
    next(distance?: number): Promise<void>;
    getSectionFractions(): number[];
    getCFI(index: number, range?: Range): string;
    resolveNavigation(target: unknown): { index: number; anchor?: unknown } | undefined;
    addAnnotation(annotation: { value: string; color?: string }, remove?: boolean): Promise<unknown>;
    deleteAnnotation(annotation: { value: string }): Promise<unknown>;
    search(options: { query: string; index?: number }): AsyncGenerator<any>;
    clearSearch(): void;
  }
}
