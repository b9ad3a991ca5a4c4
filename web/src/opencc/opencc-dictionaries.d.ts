// The dictionary modules of opencc-js carry no type declarations of their own:
// each one default-exports its pairs as "source replacement" joined by "|".
declare module 'opencc-js/dict/*' {
  const pairs: string;
  export default pairs;
}
