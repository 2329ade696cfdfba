import type { Readable } from "stream";
enum Color { Red = 1, Green, Blue = "blue" }
interface Shape<T extends object = {}> {
  readonly id: number;
  area(): number;
  meta?: Partial<T> | null;
}
type Pair<K, V> = [key: K, value: V];
@Component({ selector: "app" })
export abstract class Circle implements Shape {
  private static readonly PI: number = 3.14159;
  constructor(public readonly id: number, protected r = 1) {}
  area(): number { return Circle.PI * this.r ** 2; }
}
function assert(value: unknown): asserts value is string {
  if (typeof value !== "string") throw new Error(`bad ${value as any}`);
}
const map = new Map<string, Array<number>>();
let x = <const>["a", "b"];
declare module "foo" { export const y: number; }
namespace NS { export let z = 1 satisfies number; }
