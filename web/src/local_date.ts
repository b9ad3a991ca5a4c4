// A moment's local calendar date as "YYYY-MM-DD": the back end's form of a
// date, and one that sorts as the dates do.
export function localDateText(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}
