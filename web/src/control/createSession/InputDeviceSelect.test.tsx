import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { flush } from '../../foundation/stores/testing';
import type { MediaDeviceEntry } from '../../live/micAccess';
import { InputDeviceSelect, type InputDeviceFallback } from './InputDeviceSelect';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const mic = (deviceId: string, label: string, kind = 'audioinput'): MediaDeviceEntry => ({
  deviceId,
  label,
  kind,
  groupId: '',
});

const optionTexts = () =>
  Array.from(screen.getByRole<HTMLSelectElement>('combobox', { name: 'Input device' }).options).map(
    (o) => `${o.value}=${o.text}`,
  );

async function shown(props: Parameters<typeof InputDeviceSelect>[0]) {
  render(<InputDeviceSelect {...props} />);
  await act(flush);
}

describe('InputDeviceSelect listing', () => {
  it('offers the default first, then the audio inputs with an id, by label', async () => {
    const enumerateDevices = vi.fn(async () => [
      mic('default', 'Default - USB'),
      mic('usb', 'USB'),
      mic('', 'No id'),
      mic('cam', 'Camera', 'videoinput'),
    ]);
    const requestAccess = vi.fn(async () => true);
    await shown({ value: '', onChange: () => {}, enumerateDevices, requestAccess });
    expect(optionTexts()).toEqual(['=System default microphone', 'default=Default - USB', 'usb=USB']);
    expect(requestAccess).not.toHaveBeenCalled();
    expect(
      screen.getByText(
        "Falls back to the default microphone if this device isn't available when the session starts.",
      ),
    ).toBeTruthy();
  });

  it.each([
    ['granted', true, ['=System default microphone', 'usb=USB']],
    ['refused', false, ['=System default microphone', 'usb=usb']],
  ])('asks for access when a label is blank; %s', async (_name, granted, expected) => {
    let allowed = false;
    const enumerateDevices = vi.fn(async () => [mic('usb', allowed ? 'USB' : '')]);
    const requestAccess = vi.fn(async () => (allowed = granted));
    await shown({ value: '', onChange: () => {}, enumerateDevices, requestAccess });
    expect(requestAccess).toHaveBeenCalledTimes(1);
    expect(optionTexts()).toEqual(expected);
  });

  it('keeps only the default after a failed listing', async () => {
    await shown({
      value: '',
      onChange: () => {},
      enumerateDevices: async () => Promise.reject(new Error('no devices')),
      requestAccess: async () => true,
    });
    expect(optionTexts()).toEqual(['=System default microphone']);
  });

  it('reports the chosen id, and the empty text for the default', async () => {
    const onChange = vi.fn();
    await shown({ value: '', onChange, enumerateDevices: async () => [mic('usb', 'USB')] });
    const select = screen.getByRole('combobox', { name: 'Input device' });
    fireEvent.change(select, { target: { value: 'usb' } });
    fireEvent.change(select, { target: { value: '' } });
    expect(onChange.mock.calls).toEqual([['usb'], ['']]);
  });
});

describe('InputDeviceSelect fallback switch', () => {
  function WithFallback({ initial }: { initial: string }) {
    const [value, setValue] = useState(initial);
    const [enabled, setEnabled] = useState(true);
    const fallback: InputDeviceFallback = { enabled, onChange: setEnabled };
    return (
      <InputDeviceSelect
        value={value}
        onChange={setValue}
        fallback={fallback}
        enumerateDevices={async () => [mic('usb', 'USB')]}
      />
    );
  }

  it('shows only for a chosen device, with its caption while off and without the field caption', async () => {
    render(<WithFallback initial="" />);
    await act(flush);
    expect(screen.queryByRole('checkbox', { name: 'If unavailable, use the default microphone' })).toBeNull();

    fireEvent.change(screen.getByRole('combobox', { name: 'Input device' }), { target: { value: 'usb' } });
    const toggle = screen.getByRole<HTMLInputElement>('checkbox', {
      name: 'If unavailable, use the default microphone',
    });
    expect(toggle.checked).toBe(true);
    expect(screen.queryByText(/Falls back to the default microphone/)).toBeNull();
    expect(screen.queryByText("The session won't start if this microphone isn't available.")).toBeNull();

    fireEvent.click(toggle);
    expect(toggle.checked).toBe(false);
    expect(screen.getByText("The session won't start if this microphone isn't available.")).toBeTruthy();
  });
});
