// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { readerStyles } from './reader_styles';
import { themePackageCss } from './theme_package_css';

describe('themePackageCss', () => {
  it.each([
    { what: 'a sepia body colour', css: 'body { color: #5b4636; background-color: #f4ecd8 }', out: 'body { color: #5b4636 !important; background-color: #f4ecd8 !important }' },
    { what: 'each rule and each media block', css: 'p{line-height:1.6;}@media (max-width: 600px){h1{font-size:1.4em}}', out: 'p{line-height:1.6 !important;}@media (max-width: 600px){h1{font-size:1.4em !important}}' },
    { what: 'a declaration already important', css: 'a{color:#8a4b08 ! important/* link */}', out: 'a{color:#8a4b08 ! important/* link */}' },
    { what: 'braces and semicolons in strings, comments and addresses', css: 'p::before{content:"};{"/* a;}b */}body{background:url("assets/p;{.webp")}', out: 'p::before{content:"};{"/* a;}b */ !important}body{background:url("assets/p;{.webp") !important}' },
    { what: 'a font face and keyframes', css: '@font-face{font-family:X;src:url("assets/x.woff2")}@keyframes f{from{opacity:0}}', out: '@font-face{font-family:X;src:url("assets/x.woff2")}@keyframes f{from{opacity:0}}' },
    { what: 'a rule nested in a style rule', css: 'blockquote{color:#333;em{color:#a00}}', out: 'blockquote{color:#333 !important;em{color:#a00 !important}}' },
    { what: 'an empty value and a stray semicolon', css: 'p{color:;;margin-block:1em}', out: 'p{color:;;margin-block:1em !important}' },
  ])('puts $what at important priority where it applies', ({ css, out }) => {
    expect(themePackageCss(css, true)).toBe(out);
  });

  it('leaves font families as written while the book keeps its own fonts, and promotes them otherwise', () => {
    const css = 'body{font-family:"ThemeFont1",serif;font:1em serif;font-size:1.05em}';
    expect(themePackageCss(css, true)).toBe('body{font-family:"ThemeFont1",serif;font:1em serif;font-size:1.05em !important}');
    expect(themePackageCss(css, false)).toBe('body{font-family:"ThemeFont1",serif !important;font:1em serif !important;font-size:1.05em !important}');
  });

  // The reader's styles, then the package's, over a book that colours its own text.
  it.each([
    { mode: 'light' as const, css: 'body { color: #5b4636 }', body: '#5b4636', para: '#5b4636' },
    { mode: 'dark' as const, css: 'body { color: #d8c8a8; }', body: '#d8c8a8', para: '#d8c8a8' },
    { mode: 'light' as const, css: 'p { color: #29251f }', body: '#1f1f1f', para: '#29251f' },
  ])('shows a package text colour in the $mode theme', ({ mode, css, body, para }) => {
    document.head.innerHTML = `<style>body{color:#000}p{color:#222}</style><style>${readerStyles(mode, null)}</style><style>${themePackageCss(css, true)}</style>`;
    document.body.innerHTML = '<p>Text</p>';
    expect(getComputedStyle(document.body).color).toBe(body);
    expect(getComputedStyle(document.querySelector('p')!).color).toBe(para);
  });
});
