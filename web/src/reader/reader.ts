// The reader page's entry module. The reader itself is not part of this
// build yet; the page keeps its start-up state.
export {};
