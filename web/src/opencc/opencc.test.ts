import { describe, expect, it } from 'vitest';
import { configForLocales, configs, convert, createConverter, UnknownConfigError, type Config } from './opencc';

describe('convert', () => {
  it.each<[Config, string, string]>([
    ['s2t', '简体中文', '簡體中文'],
    ['s2t', '头发', '頭髮'],
    ['s2t', '发财', '發財'],
    ['s2t', '干燥的干部', '乾燥的幹部'],
    ['s2t', '皇后以后', '皇后以後'],
    ['s2t', '面条', '麪條'],
    ['s2t', '面对', '面對'],
    ['s2tw', '台湾', '臺灣'],
    ['s2tw', '看着', '看著'],
    ['s2twp', '软件', '軟體'],
    ['s2twp', '鼠标', '滑鼠'],
    ['s2twp', '信息', '資訊'],
    ['s2twp', '数据库和网络', '資料庫和網路'],
    ['s2twp', '打印机', '印表機'],
    ['s2hk', '看着', '看着'],
    ['s2hk', '头发', '頭髮'],
    ['s2hkp', '出租车', '出租車'],
    ['t2s', '沖', '冲'],
    ['t2s', '乾燥', '干燥'],
    ['t2s', '乾隆', '乾隆'],
    ['t2s', '一目瞭然', '一目了然'],
    ['t2s', '以後', '以后'],
    ['tw2s', '滑鼠', '滑鼠'],
    ['tw2sp', '滑鼠', '鼠标'],
    ['tw2sp', '軟體', '软件'],
    ['tw2sp', '影片', '视频'],
    ['hk2s', '看着', '看着'],
    ['hk2sp', '頭髮', '头发'],
    ['hk2t', '為偽', '爲僞'],
    ['t2hk', '爲僞', '為偽'],
    ['t2hk', '裏', '裏'],
    ['t2tw', '裏', '裡'],
    ['t2tw', '衆', '眾'],
    ['tw2t', '眾裡', '衆裏'],
    ['jp2t', '亜', '亞'],
    ['jp2t', '予定', '預定'],
    ['t2jp', '亞', '亜'],
  ])('%s turns %s into %s', async (config, text, expected) => {
    await expect(convert(text, config)).resolves.toBe(expected);
  });

  it.each<[string, Config, Config]>([
    ['简体中文的头发', 's2t', 't2s'],
    ['软件和鼠标', 's2twp', 'tw2sp'],
    ['爲僞裏', 't2hk', 'hk2t'],
    ['衆裏', 't2tw', 'tw2t'],
    ['亞', 't2jp', 'jp2t'],
  ])('%s survives %s and back by %s', async (text, there, back) => {
    await expect(convert(await convert(text, there), back)).resolves.toBe(text);
  });

  it('folds CJK compatibility ideographs into their unified forms first', async () => {
    await expect(convert('\uF900', 't2tw')).resolves.toBe('\u8C48');
    await expect(convert('\uF900', 't2s')).resolves.toBe('岂');
  });

  it.each(configs.map((c) => [c]))('%s leaves non-Chinese text, astral characters and empty text alone', async (config) => {
    const converter = await createConverter(config);
    expect(converter('')).toBe('');
    expect(converter('Hello, world! 123 😀 e\u0301')).toBe('Hello, world! 123 😀 e\u0301');
  });

  it('converts around and between astral characters without splitting them', async () => {
    await expect(convert('😀头发😀', 's2t')).resolves.toBe('😀頭髮😀');
  });
});

describe('createConverter', () => {
  it.each(['', 'S2T', 's2x', 'cn2tw', 'toString', '__proto__'])('refuses the unknown config %j', async (name) => {
    const refused = createConverter(name);
    await expect(refused).rejects.toBeInstanceOf(UnknownConfigError);
    await expect(refused).rejects.toThrow(`Unknown Chinese conversion "${name}"`);
    await expect(convert('头发', name)).rejects.toBeInstanceOf(UnknownConfigError);
  });

  it('builds a configuration once and hands out the same converter', async () => {
    const [a, b] = await Promise.all([createConverter('s2tw'), createConverter('s2tw')]);
    expect(a).toBe(b);
    expect(await createConverter('s2tw')).toBe(a);
  });
});

describe('configForLocales', () => {
  it.each([
    ['cn', 't', 's2t'],
    ['t', 'cn', 't2s'],
    ['cn', 'tw', 's2tw'],
    ['cn', 'twp', 's2twp'],
    ['tw', 'cn', 'tw2s'],
    ['twp', 'cn', 'tw2sp'],
    ['cn', 'hkp', 's2hkp'],
    ['hkp', 'cn', 'hk2sp'],
    ['hk', 't', 'hk2t'],
    ['t', 'jp', 't2jp'],
    ['jp', 't', 'jp2t'],
    ['cn', 'cn', null],
    ['hk', 'tw', null],
    ['cn', 'jp', null],
    ['twp', 't', null],
  ] as const)('%s to %s is %s', (from, to, expected) => {
    expect(configForLocales(from, to)).toBe(expected);
  });
});
