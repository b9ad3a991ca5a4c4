// Answers the opening view needs, asked for as the page starts, beside its
// settings, rather than by the view's effects, which run only once the first
// frame has been painted: the view is then drawn with its books in its first
// frames. Each answer is taken once, by the first render that asks for it;
// every later load asks the back end again.

export interface FirstAnswer<T> {
  promise: Promise<T>;
  // Set once the answer has come, so that a render after it starts with it.
  settled: boolean;
  value: T | null;
}

export class FirstAnswers {
  private readonly pending = new Map<string, FirstAnswer<unknown>>();
  private readonly all: Promise<unknown>[] = [];

  ask<T>(key: string, load: () => Promise<T>): void {
    if (this.pending.has(key)) return;
    const answer: FirstAnswer<T> = { promise: load(), settled: false, value: null };
    const done = answer.promise.then(
      (value) => {
        answer.settled = true;
        answer.value = value;
      },
      () => {
        answer.settled = true;
      },
    );
    this.pending.set(key, answer as FirstAnswer<unknown>);
    this.all.push(done);
  }

  // The answer asked for under `key`, once; undefined when none was asked
  // for or it has been taken.
  take<T>(key: string): FirstAnswer<T> | undefined {
    const answer = this.pending.get(key);
    this.pending.delete(key);
    return answer as FirstAnswer<T> | undefined;
  }

  // Resolves once every answer asked for so far has come or failed.
  settled(): Promise<void> {
    return Promise.all(this.all).then(() => {});
  }
}
