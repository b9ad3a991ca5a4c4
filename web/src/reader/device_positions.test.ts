import { describe, expect, it } from 'vitest';
import { deviceLabel, offeredPosition, placeLabel, positionTarget, type BookReadingPositions, type DeviceReadingPosition } from './device_positions';
import { devicePosition } from './device_positions_test_support';

const reply = (recommended: DeviceReadingPosition | null): BookReadingPositions => ({
  remote_progress_fresh: true,
  current_device: null,
  other_devices: recommended ? [recommended] : [],
  latest_other_device: recommended,
  recommended_other_device: recommended,
});

describe('another device reading position', () => {
  it.each([
    ['a CFI first', { last_cfi: 'epubcfi(/6/8!/4/2)', last_href: 'ch3.xhtml', last_percentage: 0.4 }, { kind: 'target', target: 'epubcfi(/6/8!/4/2)' }],
    ['a blank CFI gives way to the resource', { last_cfi: '  ', last_href: 'ch3.xhtml' }, { kind: 'target', target: 'ch3.xhtml' }],
    ['a fraction alone, kept inside the book', { last_percentage: 1.7 }, { kind: 'fraction', fraction: 1 }],
    ['a fraction of zero is a place', { last_percentage: 0 }, { kind: 'fraction', fraction: 0 }],
    ['only a chapter label is no place', { last_chapter_label: 'Chapter 3' }, null],
  ])('goes to %s', (_name, patch, want) => {
    expect(positionTarget(devicePosition(patch))).toEqual(want);
  });

  it.each([
    ['no positions', null, { cfi: null, fraction: null }, false],
    ['no recommended device', reply(null), { cfi: null, fraction: null }, false],
    ['a recommended device without a place', reply(devicePosition({ last_chapter_label: 'Ch 3' })), { cfi: null, fraction: null }, false],
    ['the very place the book opens at', reply(devicePosition({ last_cfi: 'epubcfi(/6/8!/4/2)' })), { cfi: 'epubcfi(/6/8!/4/2)', fraction: 0.1 }, false],
    ['the fraction the book opens at', reply(devicePosition({ last_percentage: 0.5 })), { cfi: null, fraction: 0.5 }, false],
    ['a later place elsewhere in the book', reply(devicePosition({ last_cfi: 'epubcfi(/6/8!/4/2)' })), { cfi: 'epubcfi(/6/4!/4/2)', fraction: 0.1 }, true],
    ['a place in a book never opened here', reply(devicePosition({ last_percentage: 0.5 })), { cfi: null, fraction: null }, true],
  ])('offers it for %s: %s', (_name, positions, opensAt, offered) => {
    expect(offeredPosition(positions, opensAt) !== null).toBe(offered);
  });

  it('names the device and the place', () => {
    expect(deviceLabel(devicePosition())).toBe('Desk A');
    expect(deviceLabel(devicePosition({ device_name: 'Desk A', device_name_ordinal: 2 }))).toBe('Desk A (2)');
    expect(deviceLabel(devicePosition({ device_name: null }))).toBe('Another device');
    expect(placeLabel(devicePosition({ last_chapter_label: ' Chapter 3 ', last_percentage: 0.426 }))).toBe('Chapter 3 · 43% read');
    expect(placeLabel(devicePosition({ last_cfi: 'epubcfi(/6/8!/4/2)' }))).toBe('');
  });
});
