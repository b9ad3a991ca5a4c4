// What the surface's TypeScript uses of ./fixed_roll.js.
export declare function rollsAsOne(book: unknown): boolean;
export declare const FixedRoll: unknown;
