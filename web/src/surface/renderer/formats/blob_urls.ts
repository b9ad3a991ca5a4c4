// Where a book's parts get their blob: addresses. The books take it as an
// argument so that tests can see what is made and let go.
export interface BlobURLs {
  create(blob: Blob): string;
  revoke(url: string): void;
}

export const browserURLs: BlobURLs = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
};
