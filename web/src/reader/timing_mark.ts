// Timing marks of opening a book: a performance mark, which the reader
// benchmark reads inside the page, and a console line with the wall-clock
// time, which the program's debug log carries for the benchmarks that time
// a whole start from outside.
export function timingMark(name: string, at?: number): void {
  const startTime = at === undefined ? performance.now() : Math.max(0, at - performance.timeOrigin);
  performance.mark(name, { startTime });
  console.info(`[timing] ${name} ${Math.round(performance.timeOrigin + startTime)}`);
}
